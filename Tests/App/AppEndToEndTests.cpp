// The real application driven by the real client: start-up, cells, tmux
// sessions, restart and restore.
#include "AppHarness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace std::chrono_literals;
using wm::test::AppHarness;
using wm::test::trimmed;
using wm::test::waitUntil;

namespace {

// A saved workspace: the master row and one row with one terminal cell in
// `folder`.
nlohmann::json twoRowState(const std::string& home, const std::string& folder,
                           const std::string& cellID) {
    // This is a state file read at launch: panel 0 is the master row, and panel 1 is the row the
    // list shows as row 1.
    return {
        {"nextIndex", 2},
        {"panels",
         {{{"id", "0C0C0C0C-0000-4000-8000-000000000001"},
           {"title", "Master · Row #0"},
           {"isMaster", true},
           {"cells",
            {{{"id", "0C0C0C0C-0000-4000-8000-000000000002"},
              {"type", "terminal"},
              {"cwd", home}}}}},
          {{"id", "0C0C0C0C-0000-4000-8000-000000000003"},
           {"title", "Row #1"},
           {"isMaster", false},
           {"cells", {{{"id", cellID}, {"type", "terminal"}, {"cwd", folder}}}}}}},
    };
}

TEST(AppEndToEnd, FreshStartShowsRowOneWithATerminalInItsOwnTmuxSession) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    // rows() lists only the non-master rows, so a fresh start shows exactly one.
    auto rows = app.rows();
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["index"], 1);
    EXPECT_EQ(rows[0]["title"], "Row #1");
    ASSERT_EQ(rows[0]["cells"].size(), 1u);
    const auto& cell = rows[0]["cells"][0];
    // A ref is the row index and the cell position: 1.1 for the first cell of row 1, 1.2 for the
    // second.
    EXPECT_EQ(cell["ref"], "1.1");
    EXPECT_EQ(cell["type"], "terminal");
    EXPECT_EQ(cell["isRunning"], true);
    const std::string id = cell["id"];
    // Sessions are named wm- followed by the cell id, and the session may appear only after a
    // delay, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return app.hasSession(id); }, 10s)) << "no session wm-" << id;
    // The master row's terminal has its own session too.
    EXPECT_TRUE(waitUntil([&] { return app.sessions().size() == 2; }, 10s));
}

TEST(AppEndToEnd, NewCellRunsACommandAndCloseEndsItsSession) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    auto added = app.client({"new-cell", "--row", "1"});
    ASSERT_EQ(added.status, 0);
    // new-cell prints the new cell's 36-character UUID, plus a newline that trimmed drops.
    const std::string id = trimmed(added.out);
    ASSERT_EQ(id.size(), 36u) << added.out;
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(id); }, 10s));
    auto rows = app.rows();
    ASSERT_EQ(rows[0]["cells"].size(), 2u);
    EXPECT_EQ(rows[0]["cells"][1]["id"], id);
    EXPECT_EQ(rows[0]["cells"][1]["ref"], "1.2");

    // The typed line holds "$((6*7))"; only the command's output holds 42.
    EXPECT_TRUE(waitUntil(
        [&] {
            // Typing is repeated until the output shows up. Each attempt gets 3 seconds, for up to
            // 20 seconds in total.
            app.typeLine(id, "echo wm-$((6*7))-ok");
            return waitUntil([&] { return app.capture(id).find("wm-42-ok") != std::string::npos; },
                             3s);
        },
        20s))
        << app.capture(id);

    ASSERT_EQ(app.client({"close", id}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return !app.hasSession(id); }, 10s));
    rows = app.rows();
    ASSERT_EQ(rows[0]["cells"].size(), 1u);
    // The remaining cell is the original one at ref 1.1.
    EXPECT_NE(rows[0]["cells"][0]["id"], id);
}

TEST(AppEndToEnd, QuitAndRelaunchRestoresRowsCellsAndTheRunningShell) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    ASSERT_EQ(app.client({"new-row"}).status, 0);
    auto before = app.rows();
    // new-row adds a second listed row.
    ASSERT_EQ(before.size(), 2u);
    // This is the first cell of row 1, which will hold the exported variable across the restart.
    const std::string id = before[0]["cells"][0]["id"];
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(id); }, 10s));
    ASSERT_TRUE(waitUntil(
        [&] {
            // $((40+2)) expands to 42 only in the output, so the match on set-kept-42 cannot come
            // from the echoed typed line.
            app.typeLine(id, "export WM_KEPT=kept-$((40+2)); echo set-$WM_KEPT");
            return waitUntil(
                [&] { return app.capture(id).find("set-kept-42") != std::string::npos; }, 3s);
        },
        20s));

    // stop sends SIGTERM, and a clean quit must exit with status 0.
    EXPECT_EQ(app.stop(), 0);
    auto saved = app.readState();
    ASSERT_TRUE(saved.is_object());
    // The three panels are the master row plus the two listed rows, all written by the save made
    // on quit.
    EXPECT_EQ(saved["panels"].size(), 3u);
    EXPECT_TRUE(app.hasSession(id)) << "quitting must not end the sessions";

    ASSERT_TRUE(app.launch());
    auto after = app.rows();
    // The same counts and the same ids in the same order show that rows and cells came back from
    // the state file rather than being created anew.
    ASSERT_EQ(after.size(), before.size());
    for (size_t r = 0; r < before.size(); ++r) {
        EXPECT_EQ(after[r]["id"], before[r]["id"]);
        ASSERT_EQ(after[r]["cells"].size(), before[r]["cells"].size());
        for (size_t c = 0; c < before[r]["cells"].size(); ++c)
            EXPECT_EQ(after[r]["cells"][c]["id"], before[r]["cells"][c]["id"]);
    }
    // The same shell: the variable set before the restart is still there.
    EXPECT_TRUE(waitUntil(
        [&] {
            app.typeLine(id, "echo again-$WM_KEPT");
            return waitUntil(
                [&] { return app.capture(id).find("again-kept-42") != std::string::npos; }, 3s);
        },
        20s))
        << app.capture(id);
}

TEST(AppEndToEnd, SigintAndSighupQuitWithAFinalSave) {
    SKIP_WITHOUT_DISPLAY();
    // Each signal gets its own application and home folder, built and torn down within its round.
    for (int signal : {SIGINT, SIGHUP}) {
        AppHarness app;
        ASSERT_TRUE(app.launch());
        ASSERT_EQ(app.client({"new-row"}).status, 0);
        // Quit before the 2-second autosave can have written the new row.
        kill(app.pid(), signal);
        // awaitExit also fails the test on a kill after timeout, a signal death or a CRITICAL line
        // in the log.
        EXPECT_EQ(app.awaitExit(), 0) << "signal " << signal;
        auto saved = app.readState();
        ASSERT_TRUE(saved.is_object()) << "signal " << signal;
        // Three panels means the row added just before the signal reached the state file.
        EXPECT_EQ(saved["panels"].size(), 3u) << "signal " << signal;
    }
}

TEST(AppEndToEnd, AFolderNamedWithHashParenStartsSafely) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    // Were the folder read as a tmux format, "#(...)" would run a command.
    const std::string folder = app.home() + "/w#(cd;touch pwned)";
    // The folder must exist before launch for the pane to start in it.
    std::filesystem::create_directories(folder);
    const std::string cellID = "0C0C0C0C-0000-4000-8000-0000000000AA";
    // The state is written before launch, so the application starts with this row and its cell's
    // cwd.
    app.writeState(twoRowState(app.home(), folder, cellID));
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(cellID); }, 10s));
    // The pane's working folder must be the literal folder, hash and parentheses included.
    EXPECT_TRUE(waitUntil([&] { return app.paneCwd(cellID) == folder; }, 10s))
        << app.paneCwd(cellID);
    auto rows = app.rows();
    ASSERT_EQ(rows.size(), 1u);
    // The list reports the cwd unchanged as well.
    EXPECT_EQ(rows[0]["cells"][0]["cwd"], folder);
    EXPECT_TRUE(waitUntil(
        [&] {
            // Echoing $PWD checks the folder as the shell sees it, and $((1+1)) keeps the match on
            // the output line.
            app.typeLine(cellID, "echo here-$((1+1)) \"$PWD\"");
            return waitUntil(
                [&] { return app.capture(cellID).find("here-2 " + folder) != std::string::npos; },
                3s);
        },
        20s))
        << app.capture(cellID);
    // No pwned file in the home folder means the text in the folder name never ran as a command.
    EXPECT_FALSE(std::filesystem::exists(app.home() + "/pwned"));
    // The application still answers the client after starting in such a folder.
    EXPECT_EQ(trimmed(app.client({"ping"}).out), "pong");
}

} // namespace
