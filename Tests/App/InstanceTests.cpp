// One workspace per home folder: a second launch leaves the running
// application's sessions, tmux clients, socket and rows alone, and the
// restore leaves every session the user named alone.
#include "AppHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <ctime>
#include <set>

using namespace wm::test;
using namespace std::chrono_literals;

namespace {

const char* kRowID = "9D7B2C1A-0E4F-4A3B-8C5D-1F2E3A4B5C6D";
const char* kCellID = "3A1E0C64-5F0B-4B58-9C2A-6B1C4D2E7F90";

nlohmann::json workspace() {
    return oneTerminalWorkspace(kRowID, kCellID);
}

std::set<std::string> clientTTYs(const AppHarness& app) {
    std::set<std::string> ttys;
    std::string listed = app.tmux({"list-clients", "-F", "#{client_tty}"}).out;
    for (std::size_t start = 0, end; (end = listed.find('\n', start)) != std::string::npos;
         start = end + 1)
        ttys.insert(listed.substr(start, end - start));
    return ttys;
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Each row's id and title with its cells' ids: what a second instance would
// overwrite.
std::vector<std::string> layout(const nlohmann::json& rows) {
    std::vector<std::string> lines;
    if (rows.is_array())
        for (const auto& row : rows) {
            std::string line = row["id"].get<std::string>() + " " + row["title"].get<std::string>();
            for (const auto& cell : row["cells"])
                line += " " + cell["id"].get<std::string>();
            lines.push_back(line);
        }
    return lines;
}

} // namespace

// A second launch on the same home folder says so and ends with status 1
// before it touches anything: the first one's running job, its terminals'
// tmux clients, a session made a moment ago and not yet saved, the socket
// and the rows are all as they were.
TEST(Instance, ASecondLaunchEndsAtOnceAndTouchesNothingOfTheFirst) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.writeState(workspace());
    ASSERT_TRUE(app.launch()) << app.log();
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(kCellID); }, 20s)) << app.log();
    app.typeLine(kCellID, "sleep 1000");
    ASSERT_TRUE(waitUntil([&] { return app.paneCommand(kCellID) == "sleep"; }, 20s))
        << app.paneCommand(kCellID);
    const auto clients = clientTTYs(app);
    ASSERT_GE(clients.size(), 2u); // the master row's terminal and row 1's
    const std::string socket = app.home() + "/.wend-moor/socket";
    const ino_t socketInode = inodeOf(socket);
    ASSERT_NE(socketInode, 0u);

    // A cell made just now: its session is not in the state file yet.
    std::string fresh = trimmed(app.client({"new-cell", "--row", "1"}).out);
    ASSERT_FALSE(fresh.empty());
    // The reply waits for the session a while; a loaded machine may take longer.
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(fresh); }, 20s));
    const auto rowsBefore = layout(app.rows());
    ASSERT_EQ(rowsBefore.size(), 1u);

    RunResult again = app.launchAgain(10s);
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_EQ(trimmed(again.out),
              "WendMoor is already running (pid " + std::to_string(app.pid()) + ")");

    EXPECT_TRUE(app.running());
    EXPECT_EQ(trimmed(app.client({"ping"}).out), "pong");
    EXPECT_EQ(inodeOf(socket), socketInode);
    EXPECT_EQ(layout(app.rows()), rowsBefore);
    EXPECT_TRUE(app.hasSession(fresh));
    EXPECT_EQ(app.paneCommand(kCellID), "sleep");
    auto after = clientTTYs(app);
    for (const auto& tty : clients)
        EXPECT_TRUE(after.count(tty)) << tty << " was detached";
    // The first one goes on saving its own rows, the new cell included.
    EXPECT_TRUE(
        waitUntil([&] { return app.readState().dump().find(fresh) != std::string::npos; }, 20s));
}

// The kernel lets go of the lock when its holder dies, however it dies: after
// a kill -9 the next launch runs. Another home folder is never held by it.
TEST(Instance, AKilledInstanceHoldsNothingAndOtherHomesRunSideBySide) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch()) << app.log();
    AppHarness other;
    ASSERT_TRUE(other.launch()) << other.log();
    EXPECT_TRUE(app.running());

    app.killNow();
    ASSERT_TRUE(app.launch()) << app.log();
    EXPECT_EQ(trimmed(app.client({"ping"}).out), "pong");
    EXPECT_EQ(trimmed(other.client({"ping"}).out), "pong");
}

// The restore ends the sessions of cells the workspace no longer has, and
// only those: sessions the user named "wm-" something stay with their jobs.
TEST(Instance, TheUsersOwnSessionsSurviveARestore) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.writeState(workspace());
    std::string lowerCase = std::string("wm-") + kCellID;
    std::transform(lowerCase.begin(), lowerCase.end(), lowerCase.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::vector<std::string> theirs = {"wm-notes", "wm-x",
                                             std::string("wm-") + kCellID + "-mine", lowerCase};
    const std::string orphan = "wm-0D9E8F7A-6B5C-4D3E-9F1A-2B3C4D5E6F70";
    for (const auto& name : theirs)
        ASSERT_EQ(app.tmux({"new-session", "-d", "-s", name, "sleep 1000"}).status, 0) << name;
    ASSERT_EQ(app.tmux({"new-session", "-d", "-s", orphan, "sleep 1000"}).status, 0);
    // Only sessions made before the application's start (tmux counts in
    // whole seconds) are the clean-up's to end.
    const std::time_t made = std::time(nullptr);
    ASSERT_TRUE(waitUntil([&] { return std::time(nullptr) > made; }, 3s));

    ASSERT_TRUE(app.launch()) << app.log();
    ASSERT_TRUE(waitUntil(
        [&] {
            auto names = app.sessions();
            return std::find(names.begin(), names.end(), orphan) == names.end();
        },
        20s))
        << "the orphan was not ended";
    auto names = app.sessions();
    for (const auto& name : theirs) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        EXPECT_EQ(trimmed(app.tmux({"display-message", "-p", "-t", "=" + name + ":",
                                    "#{pane_current_command}"})
                              .out),
                  "sleep")
            << name;
    }
    EXPECT_TRUE(waitUntil([&] { return app.hasSession(kCellID); }, 20s));
}
