// The real application started on state files a real machine produces: one
// of another user, a folder without its search bit, sizes no window can
// draw, a FIFO in the file's place, a file where the folder should be.
#include "AppHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

using namespace wm::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;
const char* kCellID = "3A1E0C64-5F0B-4B58-9C2A-6B1C4D2E7F90";
const char* kRowID = "9D7B2C1A-0E4F-4A3B-8C5D-1F2E3A4B5C6D";
// The autosave's quiet period in these tests (the application's own is 2 s).
constexpr auto kQuiet = 200ms;

// A saved workspace: the master row and one row with a terminal cell.
nlohmann::json workspace(const nlohmann::json& fontSize, const nlohmann::json& rowHeight) {
    nlohmann::json state = oneTerminalWorkspace(kRowID, kCellID);
    if (!fontSize.is_null())
        state["fontSize"] = fontSize;
    if (!rowHeight.is_null())
        state["rowHeight"] = rowHeight;
    return state;
}

bool listsCell(const AppHarness& app, const std::string& cellID) {
    return app.rows().dump().find(cellID) != std::string::npos;
}

std::string appLog(const AppHarness& app) {
    return readFile(app.home() + "/app.log");
}

// The app has saved: a regular state file whose bytes are no longer those
// the test wrote (the app's own encoding always differs from them).
bool savedAgain(const AppHarness& app, const std::string& before) {
    struct stat info {};
    return ::stat(app.statePath().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           readFile(app.statePath()) != before && app.readState().is_object();
}

std::vector<std::string> keptCopies(const AppHarness& app) {
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(app.home() + "/.wend-moor"))
        if (entry.path().filename().string().starts_with("state.json.corrupt-"))
            kept.push_back(entry.path().string());
    return kept;
}

// Runs the app, the client and tmux as an ordinary user: as root, through
// setpriv as uid 65534 with the home folder handed to it; otherwise directly.
// False (with `why`) when that cannot be done here.
bool runUnprivileged(AppHarness& app, std::string& why) {
    if (::geteuid() != 0)
        return true;
    if (::access(kSetpriv, X_OK) != 0) {
        why = "running as root without setpriv: cannot start the app as another user";
        return false;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app.home()))
        ::lchown(entry.path().c_str(), kNobody, kNobody);
    ::chown(app.home().c_str(), kNobody, kNobody);
    app.setLauncher({kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    return true;
}

} // namespace

// A state file the app's user cannot read (another user's, as after a
// restore made with sudo) is kept aside whole, named on the load line, and
// the app starts fresh.
TEST(StateFileApp, AStateFileThatCannotBeReadIsKeptAsideWhole) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(kQuiet);
    app.writeState(workspace(16.0, 750.0));
    const std::string original = readFile(app.statePath());
    std::string why;
    const bool unprivileged = runUnprivileged(app, why);
    REQUIRE_TOOL(unprivileged, why);
    if (::geteuid() == 0)
        ::chown(app.statePath().c_str(), 0, 0); // root's file in the user's folder
    ::chmod(app.statePath().c_str(), ::geteuid() == 0 ? 0600 : 0);
    const std::string before = readFile(app.statePath());

    ASSERT_TRUE(app.launch()) << appLog(app);
    ASSERT_TRUE(waitUntil([&] { return savedAgain(app, before); }, 20s)) << appLog(app);
    auto kept = keptCopies(app);
    ASSERT_EQ(kept.size(), 1u) << appLog(app);
    ::chmod(kept[0].c_str(), 0600);
    EXPECT_EQ(readFile(kept[0]), original);
    EXPECT_NE(appLog(app).find("PersistenceManager: failed to load \u2014 "), std::string::npos);
    EXPECT_NE(appLog(app).find("kept as " + kept[0]), std::string::npos) << appLog(app);
}

// `chmod -R 644 ~/.wend-moor` takes the folder's search bit: the app makes its
// own folder usable again before reading, so the workspace comes back.
TEST(StateFileApp, AFolderWithoutItsSearchBitStillRestoresTheWorkspace) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(kQuiet);
    app.writeState(workspace(16.0, 750.0));
    std::string why;
    const bool unprivileged = runUnprivileged(app, why);
    REQUIRE_TOOL(unprivileged, why);
    ::chmod(app.statePath().c_str(), 0644);
    ::chmod((app.home() + "/.wend-moor/defaults.json").c_str(), 0644);
    ::chmod((app.home() + "/.wend-moor").c_str(), 0644);
    const std::string before = readFile(app.statePath());

    ASSERT_TRUE(app.launch()) << appLog(app);
    EXPECT_TRUE(listsCell(app, kCellID)) << appLog(app);
    ASSERT_TRUE(waitUntil([&] { return savedAgain(app, before); }, 20s)) << appLog(app);
    EXPECT_NE(app.readState().dump().find(kCellID), std::string::npos);
    EXPECT_NE(appLog(app).find("[WendMoor] Restored 2 panels"), std::string::npos) << appLog(app);
}

// Sizes no window can draw are brought within the limits of zoom and the
// settings window; the app starts, serves, and saves the bounded sizes.
TEST(StateFileApp, SizesOutOfRangeAreBoundedAndTheAppServes) {
    SKIP_WITHOUT_DISPLAY();
    struct Case {
        nlohmann::json fontSize, rowHeight;
        double savedFontSize, savedRowHeight;
    };
    const Case cases[] = {
        {20000.0, 100000.0, 32.0, 2000.0},
        {-5.0, 1e9, 8.0, 2000.0},
        {1e308, -1.0, 32.0, 200.0},
        {16.5, 420.0, 16.5, 420.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fontSize.dump() + " / " + c.rowHeight.dump());
        AppHarness app;
        app.setAutosave(kQuiet);
        app.writeState(workspace(c.fontSize, c.rowHeight));
        const std::string before = readFile(app.statePath());
        ASSERT_TRUE(app.launch()) << appLog(app);
        EXPECT_TRUE(listsCell(app, kCellID));
        ASSERT_TRUE(waitUntil([&] { return savedAgain(app, before); }, 20s)) << appLog(app);
        nlohmann::json saved = app.readState();
        EXPECT_EQ(saved.value("fontSize", 0.0), c.savedFontSize);
        EXPECT_EQ(saved.value("rowHeight", 0.0), c.savedRowHeight);
        EXPECT_NE(saved.dump().find(kCellID), std::string::npos);
        EXPECT_TRUE(app.running());
    }
}

// A number beyond any double cannot be read at all: the file is kept aside
// and the app starts fresh with its default sizes.
TEST(StateFileApp, ASizeBeyondAnyNumberKeepsTheFileAndStartsFresh) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(kQuiet);
    std::string text = workspace(16.0, 750.0).dump();
    text.replace(text.find("16.0"), 4, "1e400");
    writeFile(app.statePath(), text);
    const std::string before = readFile(app.statePath());
    ASSERT_TRUE(app.launch()) << appLog(app);
    ASSERT_TRUE(waitUntil([&] { return savedAgain(app, before); }, 20s)) << appLog(app);
    EXPECT_EQ(app.readState().value("fontSize", 0.0), 16.0);
    auto kept = keptCopies(app);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0]), text);
}

// A FIFO named state.json never blocks the start; it is left where it is and
// no save replaces it.
TEST(StateFileApp, AFifoAtThePathIsLeftAloneAndNeverBlocksTheStart) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(kQuiet);
    ASSERT_EQ(::mkfifo(app.statePath().c_str(), 0600), 0);
    ASSERT_TRUE(app.launch()) << appLog(app);
    EXPECT_EQ(app.rows().size(), 1u); // a fresh start: row 1 below the master row
    const std::string saveFailure = "PersistenceManager: failed to save \u2014 ";
    ASSERT_TRUE(waitUntil([&] { return appLog(app).find(saveFailure) != std::string::npos; }, 20s))
        << appLog(app);
    struct stat info {};
    ASSERT_EQ(::lstat(app.statePath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_NE(appLog(app).find("is a FIFO"), std::string::npos) << appLog(app);
    EXPECT_TRUE(keptCopies(app).empty());
}

// A file where the folder should be: the server says the folder is not a
// folder, and every save says so too.
TEST(StateFileApp, AFileInPlaceOfTheFolderIsReportedAsNotAFolder) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(kQuiet);
    const std::string folder = app.home() + "/.wend-moor";
    std::filesystem::remove_all(folder);
    writeFile(folder, "mine");
    app.launch(0ms); // no socket can be made: do not wait for one
    const std::string serverLine =
        "[CLIServer] cannot use the socket's folder: " + folder + " is not a folder";
    const std::string saveLine =
        "PersistenceManager: failed to save \u2014 " + folder + " is not a folder";
    EXPECT_TRUE(waitUntil(
        [&] {
            std::string log = appLog(app);
            return log.find(serverLine) != std::string::npos &&
                   log.find(saveLine) != std::string::npos;
        },
        20s))
        << appLog(app);
    EXPECT_EQ(appLog(app).find("not private"), std::string::npos);
    EXPECT_EQ(readFile(folder), "mine");
}

// Copies a person made beside the state file, under any name, survive every
// start; the temporary file of a save killed before its rename goes at the
// next start.
TEST(StateFileApp, HandMadeCopiesSurviveTenLaunchesAndKilledSavesLeaveNothing) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(kQuiet);
    app.writeState(workspace(16.0, 750.0));
    const std::string folder = app.home() + "/.wend-moor/";
    const std::vector<std::string> copies = {"state.json.backup", "state.json.before",
                                             "state.json.orig01", "state.json.AbC123"};
    for (const auto& name : copies)
        writeFile(folder + name, "mine: " + name);
    const std::string leftover = folder + ".state.json.tmp-Kill01";
    for (int launch = 1; launch <= 10; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        writeFile(leftover, "{\"panels\":[");
        ASSERT_TRUE(app.launch()) << appLog(app);
        EXPECT_FALSE(fileExists(leftover));
        EXPECT_TRUE(listsCell(app, kCellID));
        app.stop(); // at once: the start's own saves are still to come
    }
    for (const auto& name : copies)
        EXPECT_EQ(readFile(folder + name), "mine: " + name) << name;
    EXPECT_NE(app.readState().dump().find(kCellID), std::string::npos);
}

// A state file kept elsewhere through a link (dotfiles, a synced folder): a
// change reaches the linked file, and the link stays a link.
TEST(StateFileApp, ALinkedStateFileStaysALinkAndItsFileTakesTheChange) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(kQuiet);
    const std::string target = app.home() + "/dotfiles/wend-moor/state.json";
    writeFile(target, workspace(16.0, 750.0).dump());
    std::filesystem::create_symlink("../dotfiles/wend-moor/state.json", app.statePath());
    ASSERT_TRUE(app.launch()) << appLog(app);
    EXPECT_TRUE(listsCell(app, kCellID));
    std::string added = trimmed(app.client({"new-row"}).out);
    ASSERT_FALSE(added.empty());
    EXPECT_TRUE(waitUntil([&] { return readFile(target).find(added) != std::string::npos; }, 20s))
        << appLog(app);
    EXPECT_TRUE(std::filesystem::is_symlink(app.statePath()));
    EXPECT_EQ(std::filesystem::read_symlink(app.statePath()), "../dotfiles/wend-moor/state.json");
    EXPECT_EQ(app.stop(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(app.statePath()));
    EXPECT_NE(readFile(target).find(kCellID), std::string::npos);
}

// A link to a drive not mounted yet is never taken for "no file": it is
// still there, unchanged, after a whole session with changes and a quit, and
// the window says all along that the workspace is not being saved.
TEST(StateFileApp, ADanglingLinkIsKeptAndTheWindowSaysNothingIsSaved) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(kQuiet);
    const std::string target = app.home() + "/mnt/sync/state.json";
    std::filesystem::create_symlink(target, app.statePath());
    ASSERT_TRUE(app.launch()) << appLog(app);
    const std::string notice = "[WendMoor] The workspace is not being saved: " + app.statePath() +
                               " is a link to " + target + ", which cannot be reached";
    EXPECT_TRUE(waitUntil([&] { return appLog(app).find(notice) != std::string::npos; }, 20s))
        << appLog(app);
    ASSERT_EQ(app.client({"new-row"}).status, 0);
    const std::string saveFailure = "PersistenceManager: failed to save \u2014 " + app.statePath();
    EXPECT_TRUE(waitUntil([&] { return appLog(app).find(saveFailure) != std::string::npos; }, 20s))
        << appLog(app);
    EXPECT_EQ(app.stop(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(app.statePath()));
    EXPECT_EQ(std::filesystem::read_symlink(app.statePath()), target);
    EXPECT_FALSE(std::filesystem::exists(app.home() + "/mnt"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app.home() + "/.wend-moor"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"defaults.json", "lock", "socket", "state.json"}));
}

// When nothing can be saved or the socket cannot be served, the window says
// so with the reason, not only the standard output a desktop launch never
// shows.
TEST(StateFileApp, WhenNothingCanBeSavedOrServedTheWindowSaysWhy) {
    SKIP_WITHOUT_DISPLAY();
    struct Case {
        const char* name;
        std::function<bool(AppHarness&)> arrange; // false: not possible here
        std::vector<std::string> said;            // what the window says, each part
    };
    const std::string notSaved = "The workspace is not being saved: ";
    const std::string notServed = "wend-moor cannot reach this window: ";
    const Case cases[] = {
        {"another user's folder",
         [](AppHarness& app) {
             return ::geteuid() == 0 &&
                    ::chown((app.home() + "/.wend-moor").c_str(), 65534, 65534) == 0;
         },
         {notSaved + "~/.wend-moor belongs to another user",
          notServed + "cannot use the socket's folder: ~/.wend-moor belongs to another user"}},
        {"a FIFO at the state file's path",
         [](AppHarness& app) { return ::mkfifo(app.statePath().c_str(), 0600) == 0; },
         {notSaved + "~/.wend-moor/state.json is a FIFO, not a regular file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness app;
        app.setAutosave(kQuiet);
        if (!c.arrange(app)) {
            std::cout << "skipped: " << c.name << " cannot be arranged here\n";
            continue;
        }
        bool serves = c.said.size() == 1;
        ASSERT_TRUE(app.launch(serves ? 20s : 0ms) || !serves) << appLog(app);
        for (std::string part : c.said) {
            for (std::size_t at; (at = part.find('~')) != std::string::npos;)
                part.replace(at, 1, app.home());
            EXPECT_TRUE(waitUntil(
                [&] {
                    std::string log = appLog(app);
                    return log.find("[WendMoor] " + part) != std::string::npos ||
                           log.find("   \u00B7   " + part) != std::string::npos;
                },
                20s))
                << part << "\n"
                << appLog(app);
        }
        EXPECT_TRUE(app.running());
    }
}
