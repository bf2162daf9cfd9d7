// The application's life from launch to exit, as users end it: every way of
// quitting, at every moment after launch, ends with status 0, no CRITICAL
// line and every tmux session kept; the first-run install offer neither
// stops a quit nor the window.
#include "AppHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using wm::test::AppHarness;
using wm::test::trimmed;
using wm::test::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// How a person (or the system) asks the application to quit.
enum class Quit { keys, signal, closeButton };

struct QuitKind {
    const char* name;
    Quit how;
    int signal; // for Quit::signal
};

// gtest names the case by it.
void PrintTo(const QuitKind& kind, std::ostream* out) {
    *out << kind.name;
}

const QuitKind kQuitKinds[] = {
    {"CtrlShiftQ", Quit::keys, 0},         {"SIGTERM", Quit::signal, SIGTERM},
    {"SIGINT", Quit::signal, SIGINT},      {"SIGHUP", Quit::signal, SIGHUP},
    {"CloseButton", Quit::closeButton, 0},
};
const QuitKind kTerminate{"SIGTERM", Quit::signal, SIGTERM};
const QuitKind kCloseButton{"CloseButton", Quit::closeButton, 0};

// Bounds against a hang, generous for a loaded machine: the application may
// take many seconds to start there, and a quit asked for while it starts
// takes effect once it has.
constexpr auto kStartWait = 60s;
constexpr auto kEndWait = 60s;

// The moments after launch at which each kind quits: from before the window
// is up to past the install offer's one second.
const std::chrono::milliseconds kMoments[] = {100ms, 400ms, 800ms, 1200ms, 1500ms};

// The X11 ids of the app's visible windows.
std::vector<std::string> visibleWindows(const AppHarness& app) {
    std::istringstream found(
        app.xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(app.pid())}).out);
    std::vector<std::string> ids;
    for (std::string line; std::getline(found, line);)
        if (!line.empty())
            ids.push_back(line);
    return ids;
}

// The visible windows other than the main window (the install offer, its
// failure alert).
std::vector<std::string> alerts(const AppHarness& app) {
    const std::string main = app.windowID();
    auto ids = visibleWindows(app);
    std::erase(ids, main);
    return ids;
}

bool closeLikeTheWindowManager(const AppHarness& app, const std::string& window) {
    return app.run(CLOSE_WINDOW_PATH, {window}).status == 0;
}

// Waits until the app can be asked to quit that way: its window is up (and
// has the keyboard, for keys), or it catches the signal. A signal that comes
// before the program's first line runs (while the system loads it) ends it
// as it would any program: the moment counts from when it can hear it.
bool readyToQuit(const AppHarness& app, const QuitKind& kind) {
    if (kind.how == Quit::signal)
        return waitUntil([&] { return app.catches(kind.signal); }, kStartWait);
    if (!waitUntil([&] { return !app.windowID().empty(); }, kStartWait))
        return false;
    return kind.how != Quit::keys || app.focusWindow();
}

// Asks the app to quit that way; false when the request could not be made.
bool askToQuit(const AppHarness& app, const QuitKind& kind) {
    switch (kind.how) {
    case Quit::keys:
        app.key("ctrl+shift+q");
        return true;
    case Quit::closeButton:
        return closeLikeTheWindowManager(app, app.windowID());
    case Quit::signal:
        return kill(app.pid(), kind.signal) == 0;
    }
    return false;
}

class QuitAtEveryMoment : public testing::TestWithParam<QuitKind> {};

// Launch, wait for the moment, quit: the status, the output (checked by the
// harness) and the sessions, for every moment in turn.
TEST_P(QuitAtEveryMoment, EndsWithStatusZeroAndKeepsEverySession) {
    SKIP_WITHOUT_DISPLAY();
    const QuitKind& kind = GetParam();
    for (auto moment : kMoments) {
        SCOPED_TRACE(testing::Message() << kind.name << " at " << moment.count() << " ms");
        AppHarness app;
        ASSERT_TRUE(app.start());
        // The moment is what is tested, not a wait for the app.
        std::this_thread::sleep_until(Clock::now() + moment);
        ASSERT_TRUE(readyToQuit(app, kind));
        const auto before = app.sessions();
        ASSERT_TRUE(askToQuit(app, kind));
        EXPECT_EQ(app.awaitExit(kEndWait), 0);
        const auto after = app.sessions();
        for (const auto& session : before)
            EXPECT_NE(std::find(after.begin(), after.end(), session), after.end())
                << "lost " << session;
    }
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, QuitAtEveryMoment, testing::ValuesIn(kQuitKinds),
                         [](const testing::TestParamInfo<QuitKind>& info) {
                             return std::string(info.param.name);
                         });

// A fresh user, with the client to be installed into a folder of the test's
// own: the offer comes one second after launch.
void offerInstall(AppHarness& app) {
    app.forgetInstallOffer();
    app.addEnvironment("WENDMOOR_INSTALL_DIR=" + app.home() + "/bin");
}

// Quitting while the offer is up ends cleanly. (The main window's close
// button is blocked by the modal offer, as for any modal dialog.)
TEST(Lifecycle, QuitWhileTheInstallOfferIsUp) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    offerInstall(app);
    ASSERT_TRUE(app.launch(kStartWait));
    ASSERT_TRUE(waitUntil([&] { return alerts(app).size() == 1; }, kStartWait));
    ASSERT_TRUE(readyToQuit(app, kTerminate) && askToQuit(app, kTerminate));
    EXPECT_EQ(app.awaitExit(kEndWait), 0);
}

// The offer closed by the window manager counts as an answer and goes; the
// main window then closes the application as usual.
TEST(Lifecycle, OfferClosedByTheWindowManagerThenTheMainWindow) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    offerInstall(app);
    ASSERT_TRUE(app.launch(kStartWait));
    std::vector<std::string> offer;
    ASSERT_TRUE(waitUntil([&] { return (offer = alerts(app)).size() == 1; }, kStartWait));
    ASSERT_TRUE(closeLikeTheWindowManager(app, offer.front()));
    ASSERT_TRUE(waitUntil([&] { return alerts(app).empty(); }, kStartWait));
    EXPECT_TRUE(app.running());
    EXPECT_FALSE(app.windowID().empty()) << "the main window stays";
    std::ifstream defaults(app.home() + "/.wend-moor/defaults.json");
    std::stringstream answered;
    answered << defaults.rdbuf();
    EXPECT_NE(answered.str().find("\"wend-moor.cli.install.prompted\":true"), std::string::npos)
        << answered.str();
    ASSERT_TRUE(readyToQuit(app, kCloseButton) && askToQuit(app, kCloseButton));
    EXPECT_EQ(app.awaitExit(kEndWait), 0);
}

// The privileged runner waits (as for a password) until the test lets it
// go; it then fails. Meanwhile the application answers as before.
TEST(Lifecycle, AcceptedInstallLeavesTheApplicationAnswering) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.forgetInstallOffer();
    const std::string home = app.home();
    // A file where the install folder's parent should be: the direct route
    // fails and the runner is asked.
    std::ofstream(home + "/blocker") << "in the way";
    app.addEnvironment("WENDMOOR_INSTALL_DIR=" + home + "/blocker/bin");
    const std::string runner = home + "/runner";
    std::ofstream(runner) << "#!/bin/sh\n"
                             ": > \"$HOME/runner.started\"\n"
                             "i=0\n"
                             "while [ ! -e \"$HOME/runner.release\" ] && [ $i -lt 600 ]; do\n"
                             "  sleep 0.05; i=$((i+1))\n"
                             "done\n"
                             "exit 1\n";
    std::filesystem::permissions(runner, std::filesystem::perms::owner_all);
    app.addEnvironment("WENDMOOR_PRIVILEGED_RUNNER=" + runner);
    ASSERT_TRUE(app.launch(kStartWait));

    std::vector<std::string> offer;
    ASSERT_TRUE(waitUntil([&] { return (offer = alerts(app)).size() == 1; }, kStartWait));
    // Return chooses "Install", the offer's default button.
    ASSERT_TRUE(waitUntil(
        [&] {
            app.xdotool({"windowfocus", offer.front()});
            app.key("Return");
            return waitUntil([&] { return std::filesystem::exists(home + "/runner.started"); },
                             10s);
        },
        kStartWait));
    EXPECT_TRUE(alerts(app).empty());
    // Each answer comes within the client's own limit, as the runner waits.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(trimmed(app.client({"ping"}).out), "pong") << "ping " << i;

    // Once the runner gives up, the failure is shown.
    std::ofstream(home + "/runner.release") << "";
    ASSERT_TRUE(waitUntil([&] { return alerts(app).size() == 1; }, kStartWait));
    EXPECT_EQ(app.stop(kEndWait), 0);
}

} // namespace
