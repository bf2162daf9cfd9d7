// The running application's autosave: what a person types reaches the file
// without any other change, and a change of many rows writes the file once
// while the application keeps answering.
#include "AppHarness.hpp"
#include "AppWindowSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

using namespace wm::test;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The notes of the saved row `index`.
std::string savedNotes(const AppHarness& app, std::size_t index) {
    auto state = app.readState();
    if (!state.is_object() || state["panels"].size() <= index)
        return "";
    return state["panels"][index].value("notesText", "");
}

// A valid UUID text made from a number.
std::string uuidText(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0C0C0C0C-0000-4000-8000-%012d", n);
    return text;
}

// The master row and 26 rows, each with 430 KB of notes: 27 rows, 11 MB.
nlohmann::json largeWorkspace() {
    nlohmann::json panels = nlohmann::json::array();
    panels.push_back({{"id", "5B0F3E2A-1C4D-4E6F-8A9B-0C1D2E3F4A5B"},
                      {"title", "Master"},
                      {"isMaster", true},
                      {"cells", nlohmann::json::array()}});
    std::string line = "a line of notes that someone kept for a long time, number ";
    for (int row = 1; row < 27; ++row) {
        std::string notes;
        for (int n = 0; notes.size() < 430 * 1024; ++n)
            notes += line + std::to_string(n) + "\n";
        panels.push_back(
            {{"id", uuidText(row)},
             {"title", "Row #" + std::to_string(row)},
             {"notesText", notes},
             {"showNotes", false},
             {"cells", {{{"id", uuidText(100 + row)}, {"type", "notes"}, {"text", ""}}}}});
    }
    return {{"panels", panels}, {"nextIndex", 27}};
}

// The names in the application's folder that a save in progress uses.
std::vector<std::string> temporaryFiles(const AppHarness& app) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(app.home() + "/.wend-moor", error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(".state.json.tmp-"))
            names.push_back(name);
    }
    return names;
}

} // namespace

// Notes typed into a notes cell added after launch reach the file by the
// autosave alone (its real 2-second quiet period), with nothing else changed
// and the application still running: the cell is watched from the moment
// it exists.
TEST(AutosaveApp, NotesTypedIntoACellAddedAfterLaunchReachTheFile) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch()) << app.log();
    ASSERT_EQ(app.client({"new-cell", "--row", "1", "--type", "notes"}).status, 0);
    app.client({"focus", "1.2"});
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.2"; }, 10s));
    // The cell's arrival is saved first; after that only typing changes.
    ASSERT_TRUE(waitUntil([&] { return app.readState()["panels"][1]["showNotes"] == true; }, 20s))
        << app.log();
    ASSERT_TRUE(app.focusWindow());
    // Typed once: another try would type the word again.
    app.xdotool({"type", "remember"});
    ASSERT_TRUE(waitUntil([&] { return !app.client({"notes", "1.2"}).out.empty(); }, 20s));
    auto typed = steady_clock::now();
    std::string notes;
    ASSERT_TRUE(waitUntil(
        [&] {
            notes = app.client({"notes", "1.2"}).out;
            return !notes.empty() && savedNotes(app, 1) == notes;
        },
        20s))
        << "saved: " << savedNotes(app, 1) << "; typed: " << notes;
    auto arrived = duration_cast<milliseconds>(steady_clock::now() - typed);
    std::cout << "typed notes reached the file after " << arrived.count() << " ms\n";
    EXPECT_NE(notes.find("remember"), std::string::npos) << notes;
    EXPECT_TRUE(app.running());
}

// In a workspace of 27 rows and 11 MB, a new row renumbers every row: the
// file is written once for all of it, and "ping" is answered all along.
TEST(AutosaveApp, ANewRowInALargeWorkspaceWritesTheFileOnce) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    const auto quiet = 400ms;
    app.setAutosave(quiet);
    app.writeState(largeWorkspace());
    ASSERT_GT(readFile(app.statePath()).size(), 11u * 1000 * 1000);
    SaveCounter saves(app.home() + "/.wend-moor", "state.json");
    ASSERT_TRUE(app.launch(60s)) << app.log();
    ASSERT_TRUE(waitUntil([&] { return saves.count() >= 1; }, 30s)) << app.log();
    ASSERT_FALSE(waitUntil([&] { return saves.count() > 1; }, 4 * quiet));

    std::atomic<bool> stop = false;
    std::atomic<int> pings = 0, failures = 0;
    std::atomic<long long> slowest = 0;
    std::thread pinger([&] {
        while (!stop) {
            auto sent = steady_clock::now();
            bool answered = trimmed(app.client({"ping"}).out) == "pong";
            auto took = duration_cast<milliseconds>(steady_clock::now() - sent).count();
            ++pings;
            failures += answered ? 0 : 1;
            slowest = std::max<long long>(slowest, took);
        }
    });
    ASSERT_EQ(app.client({"new-row"}).status, 0);
    bool saved = waitUntil([&] { return saves.count() >= 2; }, 30s);
    bool more = waitUntil([&] { return saves.count() > 2; }, 5 * quiet);
    stop = true;
    pinger.join();
    ASSERT_TRUE(saved) << app.log();
    EXPECT_FALSE(more) << saves.count() << " writes";
    EXPECT_EQ(app.readState()["panels"].size(), 28u);
    EXPECT_GT(pings.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    std::cout << pings.load() << " pings, the slowest answered in " << slowest.load() << " ms\n";
}

// Killed while the writer thread is in the middle of writing the large
// workspace, the application leaves the state file whole (the old workspace
// or the new), and its temporary file goes at the next start.
TEST(AutosaveApp, AKillInTheMiddleOfASaveLeavesTheFileWhole) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(200ms);
    app.writeState(largeWorkspace());
    ASSERT_TRUE(app.launch(60s)) << app.log();
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        ASSERT_EQ(app.client({"new-row"}).status, 0);
        // Caught while its temporary file is there: the write is under way.
        auto deadline = steady_clock::now() + 20s;
        while (!caught && steady_clock::now() < deadline) {
            caught = !temporaryFiles(app).empty();
            if (!caught)
                std::this_thread::sleep_for(1ms);
        }
        if (caught)
            app.killNow();
    }
    ASSERT_TRUE(caught) << "no save was seen in progress";
    auto state = app.readState();
    ASSERT_TRUE(state.is_object()) << "the state file is not whole";
    EXPECT_GE(state["panels"].size(), 27u);
    ASSERT_TRUE(app.launch(60s)) << app.log();
    EXPECT_TRUE(temporaryFiles(app).empty());
    EXPECT_TRUE(waitUntil([&] { return app.rows().size() >= 26u; }, 20s));
}
