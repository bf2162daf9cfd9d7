#include "ProcessEnded.hpp"
#include "RequireTool.hpp"
#include "TerminalCellHost.hpp"
#include "TerminalTestSupport.hpp"
#include "TerminalViewRegistry.hpp"
#include "TmuxManager.hpp"

#include <gtest/gtest.h>
#include <vte/vte.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace wm::test {
namespace {

using namespace std::chrono_literals;
using State = TerminalCellHost::State;
using Mode = TerminalCellHost::Mode;

class TerminalWrapperTest : public TerminalTest {
  protected:
    void requireTmux() { REQUIRE_TOOL(tmuxAvailable(), "no tmux"); }
    std::string makeFolder(const std::string& name) {
        std::string path = fixture->home.home() + "/" + name;
        std::filesystem::create_directories(path);
        return path;
    }
    TerminalCellHost& host() { return fixture->wrapper->host(); }
    bool paneShows(const std::string& text) {
        return runUntil([&] { return capturePane(session()).find(text) != std::string::npos; },
                        10s);
    }
};

// Also the start-up race: the lookup has not finished when the view is made
// (each test runs in a fresh process), yet the cell runs tmux.
TEST_F(TerminalWrapperTest, TmuxSessionStartsInTheCellsFolderAndTakesKeys) {
    requireTmux();
    bool lookupPending = !TmuxManager::cachedPath().has_value();
    std::string folder = makeFolder("work dir");
    fixture->open(folder);
    ASSERT_TRUE(fixture->waitRunning());
    EXPECT_EQ(host().mode(), Mode::tmux) << "lookup pending at creation: " << lookupPending;
    ASSERT_TRUE(
        runUntil([&] { return sessionFormat(session(), "#{pane_current_path}") == folder; }, 10s))
        << sessionFormat(session(), "#{pane_current_path}").value_or("(none)") << " | "
        << tmuxOutput({"list-sessions"}).value_or("(no server)") << " | "
        << terminalText(terminal());
    EXPECT_EQ(TerminalViewRegistry::shared().tmuxSession(&fixture->wrapper->widget()), session());
    EXPECT_EQ(TerminalViewRegistry::shared().view(fixture->cell->id), &fixture->wrapper->widget());

    auto typeLine = [&] {
        return tmux({"send-keys", "-t", "=" + session() + ":", "echo wm-$((6*7))", "Enter"});
    };
    ASSERT_TRUE(typeLine());
    EXPECT_TRUE(paneShows("wm-42"));
    // The view shows the same pane; a line typed before the client has
    // drawn its first screen is typed again until the view shows it.
    auto viewShows = [&] { return terminalText(terminal()).find("wm-42") != std::string::npos; };
    bool shown = runUntil(
        [&] {
            if (runUntil(viewShows, 3s))
                return true;
            typeLine();
            return false;
        },
        20s);
    EXPECT_TRUE(shown) << "view: " << terminalText(terminal())
                       << "| pane: " << capturePane(session());
    EXPECT_TRUE(fixture->exits.empty());
}

// tmux expands "#(...)" and "#{...}" in a -c folder; the folder must reach
// the session unexpanded and nothing may run.
TEST_F(TerminalWrapperTest, FolderNamesWithTmuxFormatsStartSafely) {
    requireTmux();
    std::string marker = fixture->home.home() + "/ran";
    const std::string names[] = {"#(touch " + marker + ")", "a#{pane_id}b", "##x#{session_name}"};
    for (const auto& name : names) {
        std::string folder = makeFolder(name);
        fixture->open(folder);
        ASSERT_TRUE(fixture->waitRunning()) << name;
        EXPECT_TRUE(runUntil(
            [&] { return sessionFormat(session(), "#{pane_current_path}") == folder; }, 10s))
            << name << ": " << sessionFormat(session(), "#{pane_current_path}").value_or("-");
        fixture->wrapper.reset();
    }
    runFor(300ms); // a "#(...)" job would have run by now
    EXPECT_FALSE(fileExists(marker));
}

TEST_F(TerminalWrapperTest, MissingFolderStartsInHome) {
    requireTmux();
    fixture->open(fixture->home.home() + "/gone/away");
    ASSERT_TRUE(fixture->waitRunning());
    EXPECT_TRUE(runUntil(
        [&] { return sessionFormat(session(), "#{pane_current_path}") == fixture->home.home(); },
        10s));
}

TEST_F(TerminalWrapperTest, MissingFolderStartsTheShellInHome) {
    fixture->options.shellOnly = true;
    fixture->open(fixture->home.home() + "/gone");
    ASSERT_TRUE(fixture->waitRunning());
    EXPECT_EQ(ProcessLocator::workingDirectory(host().childPid()), fixture->home.home());
}

// A cell whose folder is still being asked (a duplicate's) holds its child
// back, however long the view has been shown, and starts it in the folder it
// is told.
TEST_F(TerminalWrapperTest, AChildAwaitingItsFolderStartsOnceToldIt) {
    fixture->options.shellOnly = true;
    fixture->open(fixture->home.home(), true);
    const std::string folder = makeFolder("live");
    ASSERT_TRUE(runUntil([&] { return fixture->wrapper->widget().get_height() > 0; }, 10s));
    runFor(300ms); // a child not held back would be started by now
    EXPECT_EQ(host().state(), State::spawning);
    fixture->cell->cwd.set(folder);
    fixture->cell->awaitingFolder.set(false);
    ASSERT_TRUE(fixture->waitRunning());
    EXPECT_EQ(ProcessLocator::workingDirectory(host().childPid()), folder);
}

// Without tmux the cell runs the login shell with the shell environment,
// outside any tmux the application itself may run in.
TEST_F(TerminalWrapperTest, LoginShellRunsWithTheShellEnvironment) {
    fixture->options.shellOnly = true;
    setenv("TMUX", "/tmp/outer,1,0", 1);
    setenv("TMUX_PANE", "%9", 1);
    std::string folder = makeFolder("shell");
    fixture->open(folder);
    bool running = fixture->waitRunning();
    unsetenv("TMUX");
    unsetenv("TMUX_PANE");
    ASSERT_TRUE(running);
    EXPECT_EQ(host().mode(), Mode::shell);
    EXPECT_EQ(TerminalViewRegistry::shared().tmuxSession(&fixture->wrapper->widget()),
              std::nullopt);

    ShellCommand shell = ProcessLocator::loginShell();
    std::vector<std::string> expectedArgs{shell.programName, "-l"};
    EXPECT_EQ(procEntries(host().childPid(), "cmdline"), expectedArgs);
    auto environment = procEntries(host().childPid(), "environ");
    auto has = [&](const std::string& entry) {
        return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    EXPECT_TRUE(has("TERM=xterm-256color"));
    EXPECT_TRUE(has("TERM_PROGRAM=iTerm.app"));
    EXPECT_TRUE(has("HOME=" + fixture->home.home()));
    for (const auto& entry : environment) {
        EXPECT_NE(entry.rfind("TMUX=", 0), 0u) << entry;
        EXPECT_NE(entry.rfind("TMUX_PANE=", 0), 0u) << entry;
        if (entry.rfind("PATH=", 0) == 0) {
            EXPECT_NE(entry.find(":/usr/local/bin:/opt/homebrew/bin:" + fixture->home.home() +
                                 "/.local/bin"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(ProcessLocator::workingDirectory(host().childPid()), folder);
}

TEST_F(TerminalWrapperTest, ChildExitIsReportedWithItsStatus) {
    struct Case {
        ShellCommand command;
        int code;
        State state;
    };
    const Case cases[] = {
        {{"/bin/sh", {"-c", "exit 3"}, "sh"}, 3, State::exited},
        {{"/bin/sh", {"-c", "kill -TERM $$"}, "sh"}, -1, State::exited},
        {{"/nonexistent/program", {}, "program"}, -1, State::failed},
    };
    fixture->options.shellOnly = true;
    for (const auto& entry : cases) {
        fixture->options.shellCommand = entry.command;
        fixture->exits.clear();
        fixture->open(fixture->home.home());
        ASSERT_TRUE(runUntil([&] { return !fixture->exits.empty(); }, 10s)) << entry.command.path;
        EXPECT_EQ(fixture->exits, std::vector<int>{entry.code}) << entry.command.arguments.back();
        EXPECT_EQ(host().state(), entry.state);
        fixture->wrapper.reset();
    }
}

TEST_F(TerminalWrapperTest, ShellDirectoryIsPolled) {
    fixture->options.shellOnly = true;
    fixture->options.shellCommand = ShellCommand{"/bin/sh", {}, "sh"};
    fixture->options.pollInterval = 100ms;
    std::string next = makeFolder("next dir");
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    type("cd '" + next + "'\n");
    ASSERT_TRUE(runUntil([&] { return !fixture->directories.empty(); }, 10s));
    EXPECT_EQ(fixture->directories, std::vector<std::string>{next});
    // "/" is never reported, and an unchanged folder only once.
    type("cd /\n");
    runFor(400ms);
    EXPECT_EQ(fixture->directories, std::vector<std::string>{next});
}

TEST_F(TerminalWrapperTest, TmuxPaneDirectoryIsPolled) {
    requireTmux();
    fixture->options.pollInterval = 100ms;
    std::string next = makeFolder("pane next");
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    ASSERT_TRUE(runUntil([&] { return sessionFormat(session(), "#{pane_id}").has_value(); }, 10s));
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + session() + ":", "cd '" + next + "'", "Enter"}));
    ASSERT_TRUE(runUntil([&] { return !fixture->directories.empty(); }, 10s));
    EXPECT_EQ(fixture->directories.back(), next);
}

// The option set-up works on the server of the environment the view was
// made in, even when the process environment changes at once after the
// start (as the next test's set-up, or anything calling setenv, does).
TEST_F(TerminalWrapperTest, TheOptionSetUpReachesTheViewsOwnServer) {
    requireTmux();
    const std::string ownFolder = getenv("TMUX_TMPDIR");
    const std::string ownServer = ownFolder + "/tmux-" + std::to_string(getuid()) + "/default";
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    setenv("TMUX_TMPDIR", makeFolder("elsewhere").c_str(), 1);
    bool set = runUntil(
        [&] {
            return tmuxLine({"-S", ownServer, "show-options", "-g", "mouse"}) == "mouse on";
        },
        10s);
    setenv("TMUX_TMPDIR", ownFolder.c_str(), 1);
    EXPECT_TRUE(set);
}

// Children of this process whose command line holds `word`.
int childrenRunning(const std::string& word) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        auto stat = procEntries(pid, "stat");
        auto fields = stat.empty() ? std::string() : stat[0];
        auto close = fields.rfind(')');
        if (close == std::string::npos ||
            std::atoi(fields.c_str() + close + 4) != static_cast<int>(getpid()))
            continue;
        for (const auto& argument : procEntries(pid, "cmdline"))
            count += argument == word;
    }
    return count;
}

// A directory probe waiting on a stalled server ends with its view: the tmux
// child is killed and reaped before the tear-down returns.
TEST_F(TerminalWrapperTest, TearDownStopsAProbeThatWaitsOnTmux) {
    requireTmux();
    fixture->options.pollInterval = 100ms;
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    ASSERT_TRUE(
        runUntil([&] { return sessionFormat(session(), "#{session_attached}") == "1"; }, 10s));
    // The option set-up, on the same worker, is done first (this is its last).
    ASSERT_TRUE(runUntil([&] {
        return tmuxLine({"show-options", "-g", "update-environment"}) ==
               "update-environment[0] TERM_PROGRAM";
    }));
    StoppedServer stopped;
    ASSERT_TRUE(stopped.stop());
    ASSERT_TRUE(runUntil([&] { return childrenRunning("display-message") == 1; }, 10s));
    auto start = std::chrono::steady_clock::now();
    fixture->closeWrapperKeepingView();
    // A probe left to its own limit would hold the main thread for 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(childrenRunning("display-message"), 0);
    stopped.resume();
}

// OSC 7: the reported URL's path (host dropped, escapes decoded) is taken,
// and polling ends for good.
TEST_F(TerminalWrapperTest, DirectoryReportsEndPolling) {
    fixture->options.shellOnly = true;
    fixture->options.shellCommand = ShellCommand{"/bin/sh", {}, "sh"};
    fixture->options.pollInterval = 100ms;
    std::string reported = makeFolder("My Dir");
    std::string elsewhere = makeFolder("elsewhere");
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    std::string escaped = fixture->home.home() + "/My%%20Dir"; // printf format
    type("printf '\\033]7;file://somehost" + escaped + "\\007'\n");
    ASSERT_TRUE(runUntil([&] { return !fixture->directories.empty(); }, 10s));
    EXPECT_EQ(fixture->directories, std::vector<std::string>{reported});
    type("cd '" + elsewhere + "'\n");
    runFor(500ms); // several poll intervals: none may report
    EXPECT_EQ(fixture->directories, std::vector<std::string>{reported});
}

// Tear-down detaches our client with tmux itself: nothing is typed into the
// pane (its prefix here is not Control-B), and the session keeps running.
TEST_F(TerminalWrapperTest, TearDownDetachesWithoutTyping) {
    requireTmux();
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    ASSERT_TRUE(
        runUntil([&] { return sessionFormat(session(), "#{session_attached}") == "1"; }, 10s));
    ASSERT_TRUE(tmux({"set-option", "-t", session(), "prefix", "C-a"}));
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + session() + ":", "cat -v", "Enter"}));
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + session() + ":", "-l", "typed:"}));
    ASSERT_TRUE(paneShows("typed:"));
    std::string name = session();
    fixture->closeWrapperKeepingView();
    EXPECT_EQ(TerminalViewRegistry::shared().view(fixture->cell->id), nullptr);
    EXPECT_TRUE(runUntil([&] { return sessionFormat(name, "#{session_attached}") == "0"; }, 10s));
    EXPECT_TRUE(tmux({"has-session", "-t", "=" + name}));
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + name + ":", "Enter"}));
    ASSERT_TRUE(
        runUntil([&] { return capturePane(name).find("typed:\n") != std::string::npos; }, 10s))
        << capturePane(name);
    EXPECT_EQ(capturePane(name).find("^B"), std::string::npos) << capturePane(name);
}

// A restored cell whose pane runs a program rather than its shell: the view
// attaches, redraws at its size and types nothing into the pane. Until the
// client has drawn its first screen, the cell counts as starting its session.
TEST_F(TerminalWrapperTest, AttachingTypesNothingIntoThePane) {
    requireTmux();
    const Uuid id = Uuid::random();
    const std::string name = sessionName(id);
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", "cat -v"}));
    fixture->cell = std::make_shared<CellModel>(CellType::terminal, id, fixture->home.home());
    fixture->wrapper = std::make_unique<TerminalWrapper>(fixture->cell, "Menlo-Regular", 12);
    EXPECT_TRUE(fixture->cell->startingSession);
    fixture->box.append(fixture->wrapper->widget());
    ASSERT_TRUE(fixture->waitRunning());
    ASSERT_TRUE(runUntil([&] { return sessionFormat(name, "#{session_attached}") == "1"; }, 10s));
    EXPECT_TRUE(runUntil([&] { return !fixture->cell->startingSession; }, 10s));
    runFor(1500ms); // well past the start-up redraw, half a second after the start
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + name + ":", "-l", "typed:"}));
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + name + ":", "Enter"}));
    ASSERT_TRUE(
        runUntil([&] { return capturePane(name).find("typed:\n") != std::string::npos; }, 10s));
    EXPECT_EQ(capturePane(name).find_first_not_of('\n'), capturePane(name).find("typed:"))
        << "something was typed before: " << capturePane(name);
    EXPECT_EQ(capturePane(name).find("^L"), std::string::npos) << capturePane(name);
}

// A busy tmux server, played by a stopped one: the cell's client waits in it
// while the cell goes. Once the server runs again it must live on (with the
// other sessions), the closed cell's session must be gone, the session of a
// cell whose window went must run on detached, and the view with its
// pseudo-terminal is let go only once the client has exited.
TEST_F(TerminalWrapperTest, TearDownWhileTmuxIsBusyLeavesTheServerAlive) {
    requireTmux();
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed cell" : "window gone");
        ASSERT_TRUE(tmux({"new-session", "-d", "-s", "other", "sleep 100000"}));
        int server = std::stoi(tmuxLine({"display-message", "-p", "#{pid}"}).value_or("0"));
        ASSERT_GT(server, 0);
        ASSERT_EQ(kill(server, SIGSTOP), 0);
        fixture->open(fixture->home.home());
        bool running = fixture->waitRunning();
        std::string name = session();
        GWeakRef view;
        g_weak_ref_init(&view, terminal());
        auto viewAlive = [&] {
            auto* held = static_cast<GObject*>(g_weak_ref_get(&view));
            if (held)
                g_object_unref(held);
            return held != nullptr;
        };
        fixture->cell->closed = closed;
        fixture->closeWrapperAndView();
        runFor(300ms);
        EXPECT_TRUE(viewAlive()) << "the terminal went while its client waited";
        kill(server, SIGCONT);
        ASSERT_TRUE(running);
        EXPECT_TRUE(runUntil([&] { return !viewAlive(); }, 20s)) << "the terminal was kept";
        g_weak_ref_clear(&view);
        EXPECT_TRUE(tmux({"has-session", "-t", "=other"})) << "the tmux server died";
        if (closed) {
            EXPECT_FALSE(tmux({"has-session", "-t", "=" + name}));
        } else {
            EXPECT_TRUE(tmux({"has-session", "-t", "=" + name}));
            EXPECT_EQ(sessionFormat(name, "#{session_attached}"), "0");
        }
        EXPECT_EQ(TerminalClientEnder::pending(), 0);
        EXPECT_TRUE(killTmuxServer()); // the next round starts a server anew
    }
}

// Whether the process holds a connected socket ("03" in /proc/net/unix): a
// tmux client is connected once the server has it in its queue, even while
// the server is stopped.
bool holdsAConnectedSocket(int pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, references, protocol, flags, type, state, inode;
        fields >> num >> references >> protocol >> flags >> type >> state >> inode;
        if (state == "03" && inodes.count(inode))
            return true;
    }
    return false;
}

// tmux ends its server when the last session goes, and a client that
// reaches the server while it exits fails ("server exited unexpectedly").
// Played here by a stopped server, killed while the cell's client waits in
// its queue: the client loses its server just so. The cell starts its client
// again, which starts a server of its own: the cell gets its session, shows
// it, and never counts as exited. The new server gets the options, what was
// typed into the first client reaches the session, and the cell's folder is
// still followed.
TEST_F(TerminalWrapperTest, AClientThatMeetsAnExitingServerIsStartedAgain) {
    requireTmux();
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", "other", "sleep 100000"}));
    const int server = std::stoi(tmuxLine({"display-message", "-p", "#{pid}"}).value_or("0"));
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    // However long a loaded machine takes to get here, the failure counts
    // as quick.
    fixture->options.quickFailure = 60s;
    fixture->options.pollInterval = 100ms;
    const std::string next = makeFolder("next");
    fixture->open(fixture->home.home());
    const bool running = fixture->waitRunning();
    const GPid client = host().childPid();
    const bool connected = running && runUntil([&] { return holdsAConnectedSocket(client); }, 10s);
    if (connected)
        type("echo typed-$((6*7))\n");
    kill(server, SIGKILL);
    ASSERT_TRUE(running);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(runUntil([&] { return processEnded(server); }, 10s));
    // The failed client's exit, the pause before the next and a new server
    // take their time on a loaded machine.
    ASSERT_TRUE(
        runUntil([&] { return sessionFormat(session(), "#{session_attached}") == "1"; }, 30s))
        << terminalText(terminal()) << "\nstate " << static_cast<int>(host().state())
        << ", first client ended: " << processEnded(client) << ", exits told "
        << fixture->exits.size();
    EXPECT_NE(host().childPid(), client);
    EXPECT_FALSE(tmux({"has-session", "-t", "=other"}));
    EXPECT_TRUE(runUntil(
        [&] {
            return tmuxLine({"show-options", "-g", "mouse"}) == "mouse on";
        },
        10s))
        << "the new server did not get the options";
    EXPECT_TRUE(runUntil([&] { return !fixture->cell->startingSession; }, 10s));
    EXPECT_TRUE(runUntil(
        [&] { return terminalText(terminal()).find("\ntyped-42") != std::string::npos; }, 10s))
        << terminalText(terminal());
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + session() + ":", "cd '" + next + "'", "Enter"}));
    EXPECT_TRUE(runUntil(
        [&] { return !fixture->directories.empty() && fixture->directories.back() == next; }, 10s));
    EXPECT_EQ(host().state(), State::running);
    EXPECT_TRUE(fixture->exits.empty());
    EXPECT_EQ(terminalText(terminal()).find("exited"), std::string::npos)
        << terminalText(terminal());
}

// A tmux whose clients always fail at once: the cell tries a bounded number
// of times, then counts as exited with the client's status.
TEST_F(TerminalWrapperTest, AClientThatAlwaysFailsAtOnceEndsTheCell) {
    requireTmux();
    const std::string standIn = fixture->home.home() + "/stand-in";
    const std::string runs = fixture->home.home() + "/runs";
    const std::string script = "#!/bin/sh\n"
                               "[ \"$1\" = -V ] && exec " +
                               tmuxPath() +
                               " -V\n"
                               "echo \"$1\" >> '" +
                               runs +
                               "'\n"
                               "echo 'server exited unexpectedly' >&2\n"
                               "exit 1\n";
    writeFile(standIn, script);
    std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    setenv("WENDMOOR_TMUX", standIn.c_str(), 1);
    fixture->open(fixture->home.home());
    const bool ended = runUntil([&] { return !fixture->exits.empty(); }, 20s);
    unsetenv("WENDMOOR_TMUX");
    ASSERT_TRUE(ended);
    EXPECT_EQ(host().mode(), Mode::tmux);
    EXPECT_EQ(fixture->exits, std::vector<int>{1});
    EXPECT_FALSE(fixture->cell->startingSession);
    std::ifstream log(runs);
    int clients = 0;
    for (std::string line; std::getline(log, line);)
        clients += line == "new-session";
    // Each try counts only when it failed within its first seconds, which a
    // loaded machine may not manage: the bound is what holds at every speed.
    EXPECT_GE(clients, 1);
    EXPECT_LE(clients, 1 + TerminalCellHost::kClientRestarts);
}

TEST_F(TerminalWrapperTest, FontNamesResolveWithFallbacks) {
    fixture->options.shellOnly = true;
    fixture->open(fixture->home.home());
    GtkWidget* view = fixture->wrapper->widget().gobj();
    bool dejaVu = TerminalCellHost::wantedFontDescription(view, "DejaVu Sans Mono", 12) ==
                  "DejaVu Sans Mono 12";
    struct Case {
        std::string name;
        double size;
        std::string description;
        bool needsDejaVu;
    };
    const Case cases[] = {
        {"Menlo-Regular", 12, "Monospace 12", false}, // not installed here
        {"No Such Font", 9.5, "Monospace 9.5", false},
        {"DejaVu Sans Mono", 14, "DejaVu Sans Mono 14", true},
        {"DejaVuSansMono-Bold", 12, "DejaVu Sans Mono Bold 12", true},
        {"DejaVuSansMono-Regular", 12, "DejaVu Sans Mono 12", true},
    };
    for (const auto& entry : cases) {
        if (entry.needsDejaVu && !dejaVu)
            continue;
        EXPECT_EQ(TerminalCellHost::wantedFontDescription(view, entry.name, entry.size),
                  entry.description)
            << entry.name;
    }
}

// The font is set again only when the size or the resolved name changes.
TEST_F(TerminalWrapperTest, FontIsSetOnlyWhenItChanges) {
    fixture->options.shellOnly = true;
    fixture->open(fixture->home.home());
    int sets = 0;
    g_signal_connect(
        host().terminal(), "notify::font-desc",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); }),
        &sets);
    EXPECT_EQ(host().fontDescription(), "Monospace 12");
    fixture->wrapper->setFont("Menlo-Regular", 12);
    fixture->wrapper->setFont("Other Missing Font", 12); // same fallback
    EXPECT_EQ(sets, 0);
    fixture->wrapper->setFont("Menlo-Regular", 14);
    EXPECT_EQ(sets, 1);
    auto* font = vte_terminal_get_font(terminal());
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(pango_font_description_get_size(font), 14 * PANGO_SCALE);
    g_signal_handlers_disconnect_by_data(host().terminal(), &sets);
}

} // namespace
} // namespace wm::test
