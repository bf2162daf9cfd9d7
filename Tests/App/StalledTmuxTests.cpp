// The real application while tmux does not answer: its server stopped
// (SIGSTOP, as a busy or swapping machine stalls it), or a tmux whose "-V"
// never returns. The application keeps answering, quits in a known time and
// loses no session.
#include "AppHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

using namespace std::chrono_literals;
using wm::test::AppHarness;
using wm::test::trimmed;
using wm::test::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// The longest a quit may take however tmux behaves.
constexpr auto kQuitBound = 15s;
// How much slower than with tmux healthy the slowest "ping" may be while
// tmux is stalled: the application answers in milliseconds either way; a
// main thread waiting for the folder query would add its 2 s.
constexpr auto kPingSlack = 1s;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Stops the app's tmux server and lets it run again when resumed or
// destroyed, whatever the test did in between. Declare it after the
// AppHarness, whose end asks the server to stop.
class StoppedServer {
  public:
    explicit StoppedServer(const AppHarness& app) : app_(app) {}
    ~StoppedServer() { resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

    bool stop() {
        pid_ = std::atoi(trimmed(app_.tmux({"display-message", "-p", "#{pid}"}).out).c_str());
        return pid_ > 0 && kill(pid_, SIGSTOP) == 0;
    }
    void resume() {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
        pid_ = 0;
    }

  private:
    const AppHarness& app_;
    int pid_ = 0;
};

// How long one "ping" takes to be answered; a failed one counts as an hour.
Clock::duration pingTime(const AppHarness& app) {
    auto start = Clock::now();
    if (trimmed(app.client({"ping"}).out) != "pong")
        return std::chrono::hours(1);
    return Clock::now() - start;
}

// The times of the pings made one after another for `span`, sorted.
std::vector<Clock::duration> pingTimes(const AppHarness& app, Clock::duration span) {
    std::vector<Clock::duration> times;
    for (auto end = Clock::now() + span; Clock::now() < end;)
        times.push_back(pingTime(app));
    std::sort(times.begin(), times.end());
    return times;
}

std::string describe(const std::vector<Clock::duration>& sorted) {
    if (sorted.empty())
        return "none";
    return std::to_string(sorted.size()) + " pings, median " +
           std::to_string(seconds(sorted[sorted.size() / 2])) + " s, slowest " +
           std::to_string(seconds(sorted.back())) + " s";
}

std::vector<std::string> cellIDs(const nlohmann::json& rows) {
    std::vector<std::string> ids;
    if (rows.is_array())
        for (const auto& row : rows)
            for (const auto& cell : row["cells"])
                ids.push_back(cell["id"]);
    return ids;
}

// The quit that follows a close while tmux is stopped ends in time with
// status 0; every session but the closed cell's lives on, and the next launch
// restores them and ends the closed cell's, should its kill not have run.
TEST(StalledTmux, QuitAfterACloseEndsInTimeAndKeepsTheSessions) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    auto added = app.client({"new-cell", "--row", "1"});
    ASSERT_EQ(added.status, 0);
    const std::string closing = trimmed(added.out);
    // Row 1's two cells and the master row's one (which is not listed).
    ASSERT_TRUE(waitUntil([&] { return cellIDs(app.rows()).size() == 2u; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return app.sessions().size() == 3; }, 10s));
    std::vector<std::string> kept;
    for (const auto& name : app.sessions())
        if (name != "wm-" + closing)
            kept.push_back(name);
    ASSERT_EQ(kept.size(), 2u);

    StoppedServer stopped(app);
    ASSERT_TRUE(stopped.stop());
    ASSERT_EQ(app.client({"close", closing}).status, 0);
    auto start = Clock::now();
    kill(app.pid(), SIGTERM);
    int status = app.awaitExit(30s);
    auto took = Clock::now() - start;
    std::cout << "[ measured ] quit with tmux stalled: " << seconds(took) << " s" << std::endl;
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, kQuitBound);
    stopped.resume();

    for (const auto& name : kept)
        EXPECT_TRUE(app.hasSession(name.substr(3))) << name << " did not survive";
    // The closed cell's kill may have reached the server before its child was
    // given up; if so, its session is made again, as if the kill never ran,
    // for the next launch's orphan clean-up (which takes only sessions made
    // before its own second) to end.
    if (!app.hasSession(closing)) {
        ASSERT_EQ(app.tmux({"new-session", "-d", "-s", "wm-" + closing}).status, 0);
        auto made = std::time(nullptr);
        ASSERT_TRUE(waitUntil([&] { return std::time(nullptr) > made; }, 5s));
    }
    auto savedAt = std::filesystem::last_write_time(app.statePath());
    ASSERT_TRUE(app.launch());
    // rows() asks again while a loaded machine is still busy with the launch.
    auto restored = cellIDs(app.rows());
    EXPECT_EQ(restored.size(), 1u);
    EXPECT_EQ(std::count(restored.begin(), restored.end(), closing), 0);
    EXPECT_TRUE(waitUntil([&] { return !app.hasSession(closing); }, 10s))
        << "the closed cell's session outlived the next launch";
    for (const auto& name : kept)
        EXPECT_TRUE(app.hasSession(name.substr(3))) << name;

    // With tmux healthy the quit takes well under a second on an idle
    // machine (the figure is printed), and seconds on a loaded one: it is
    // held to the same bound as any quit. It comes once the launch has
    // settled (its first save is written about 2 s after the start).
    EXPECT_TRUE(waitUntil(
        [&] {
            std::error_code ignored;
            return std::filesystem::last_write_time(app.statePath(), ignored) != savedAt;
        },
        10s));
    start = Clock::now();
    EXPECT_EQ(app.stop(), 0);
    took = Clock::now() - start;
    std::cout << "[ measured ] quit with tmux healthy: " << seconds(took) << " s" << std::endl;
    EXPECT_LT(took, kQuitBound);
    for (const auto& name : kept)
        EXPECT_TRUE(app.hasSession(name.substr(3))) << name;
}

// Ctrl+Shift+D with tmux stopped: the application keeps answering while the
// folder query waits, and the new cell comes in the cell's stored folder.
TEST(StalledTmux, DuplicateKeepsTheApplicationAnswering) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    nlohmann::json rows;
    ASSERT_TRUE(waitUntil(
        [&] {
            rows = app.rows();
            return cellIDs(rows).size() == 1 && rows[0]["cells"][0].value("focused", false);
        },
        10s));
    const std::string source = rows[0]["cells"][0]["id"];
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(source); }, 10s));
    ASSERT_TRUE(app.focusWindow());

    auto before = pingTimes(app, 3s);
    StoppedServer stopped(app);
    ASSERT_TRUE(stopped.stop());
    app.key("ctrl+shift+d");
    // Pings for as long as the folder query may wait, and a little more.
    auto during = pingTimes(app, 3s);
    std::cout << "[ measured ] pings with tmux healthy: " << describe(before)
              << "; after Ctrl+Shift+D with tmux stalled: " << describe(during) << std::endl;
    ASSERT_FALSE(before.empty() || during.empty());
    auto slowest = during.back();
    EXPECT_LT(slowest, before.back() + kPingSlack);
    ASSERT_TRUE(waitUntil([&] { return cellIDs(app.rows()).size() == 2; }, 10s));
    rows = app.rows();
    EXPECT_EQ(rows[0]["cells"][0]["id"], source);
    EXPECT_EQ(rows[0]["cells"][1]["cwd"], app.home()) << "not the stored folder";

    stopped.resume();
    const std::string copy = rows[0]["cells"][1]["id"];
    EXPECT_TRUE(waitUntil([&] { return app.hasSession(copy); }, 10s));
    EXPECT_TRUE(app.hasSession(source));
    EXPECT_EQ(app.stop(), 0);
}

// A tmux placed first in the lookup whose "-V" never answers: the window
// comes, the socket answers within a few seconds, the lookup goes on to the
// real tmux, and SIGTERM ends the application.
TEST(StalledTmux, ATmuxThatNeverAnswersHoldsNothingUp) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    const std::string standIn = app.home() + "/stand-in/tmux";
    std::filesystem::create_directories(app.home() + "/stand-in");
    std::ofstream(standIn) << "#!/bin/sh\nkill -STOP $$\n";
    std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    app.addEnvironment("WENDMOOR_TMUX=" + standIn);

    // A launch that waited for the stand-in would never answer. On a loaded
    // machine any launch takes seconds, so the bound is the launch's own
    // (idle, the first ping is answered well within a second).
    auto start = Clock::now();
    ASSERT_TRUE(app.launch(20s));
    std::cout << "[ measured ] first ping answered " << seconds(Clock::now() - start)
              << " s after the launch" << std::endl;
    EXPECT_TRUE(waitUntil([&] { return !app.windowID().empty(); }, 10s)) << "no window";
    const std::string cell = app.rows()[0]["cells"][0]["id"];
    EXPECT_TRUE(waitUntil([&] { return app.hasSession(cell); }, 15s))
        << "the real tmux was not taken after the stand-in";
    EXPECT_EQ(trimmed(app.client({"ping"}).out), "pong");
    start = Clock::now();
    EXPECT_EQ(app.stop(kQuitBound), 0);
    std::cout << "[ measured ] quit: " << seconds(Clock::now() - start) << " s" << std::endl;
}

} // namespace
