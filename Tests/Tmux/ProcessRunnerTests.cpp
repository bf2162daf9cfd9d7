/*
 * Exercises ProcessRunner's two ways of starting a program: the waited run and the detached spawn.
 * Each test launches a small system program and checks the result fields or what the child saw.
 * Two helpers read /proc: one reads the child's signal masks, and one lists this process's current
 * children so that leftover zombies show up. Bounded runs use a 300 ms limit, or a stop token
 * fired from a second thread, and check launched, timedOut, stopped, status and output together.
 */
#include "ProcessRunner.hpp"
#include "TmuxTestSupport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

namespace wm {
namespace {

using test::waitFor;

TEST(ProcessRunner, ReportsTheExitStatus) {
    EXPECT_EQ(ProcessRunner::run("/bin/true", {}).status, 0);
    auto failed = ProcessRunner::run("/bin/false", {});
    // A nonzero exit still counts as launched: launched only says the program started, and status
    // carries its exit code.
    EXPECT_TRUE(failed.launched);
    EXPECT_EQ(failed.status, 1);
}

TEST(ProcessRunner, RefusesWhatItCannotStartWithoutSearchingPath) {
    // None of these may start: a bare name or a relative path is not searched for, and a missing
    // or empty path cannot be executed.
    for (const char* path : {"true", "bin/true", "/nonexistent/program", ""}) {
        auto result = ProcessRunner::run(path, {});
        EXPECT_FALSE(result.launched) << path;
        EXPECT_FALSE(ProcessRunner::spawnDetached(path, {})) << path;
    }
}

TEST(ProcessRunner, PassesArgumentsUnchangedWithoutAShell) {
    // The third argument asks for standard output. Echo joins its arguments with single spaces, so
    // this exact text shows there was no quote removal, expansion, globbing or command splitting.
    auto result = ProcessRunner::run("/bin/echo", {"a b", "$HOME", "*", ";ls"}, true);
    EXPECT_EQ(result.output, "a b $HOME * ;ls\n");
}

TEST(ProcessRunner, ReadsLargeOutputToItsEnd) {
    // A million bytes is far more than a pipe usually buffers, so this passes only if the runner
    // keeps reading to end of file while the child writes.
    auto result = ProcessRunner::run("/usr/bin/head", {"-c", "1000000", "/dev/zero"}, true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.size(), 1000000u);
}

TEST(ProcessRunner, DiscardsOutputUnlessCaptured) {
    // Echo did print, but without the capture flag nothing is kept.
    auto result = ProcessRunner::run("/bin/echo", {"hello"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.output.empty());
}

TEST(ProcessRunner, StandardInputAndErrorAreTheNullDevice) {
    // Readlink on the child's own descriptor names the file that descriptor is open on.
    auto err = ProcessRunner::run("/usr/bin/readlink", {"/proc/self/fd/2"}, true);
    EXPECT_EQ(err.output, "/dev/null\n");
    auto in = ProcessRunner::run("/usr/bin/readlink", {"/proc/self/fd/0"}, true);
    EXPECT_EQ(in.output, "/dev/null\n");
}

TEST(ProcessRunner, ChildInheritsNoOtherDescriptor) {
    int pair[2];
    ASSERT_EQ(pipe(pair), 0);
    // High numbers without close-on-exec, clear of the child's own descriptors.
    int fds[2] = {fcntl(pair[0], F_DUPFD, 200), fcntl(pair[1], F_DUPFD, 200)};
    close(pair[0]);
    close(pair[1]);
    // The duplicates lack close-on-exec, so only the runner's own closing keeps them out of the
    // child. Ls prints the child's open descriptor numbers, one per line.
    auto result = ProcessRunner::run("/bin/ls", {"/proc/self/fd"}, true);
    // They are closed only after the run, so they were open in the parent while it spawned.
    close(fds[0]);
    close(fds[1]);
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_NE(line, std::to_string(fds[0]));
        EXPECT_NE(line, std::to_string(fds[1]));
    }
}

TEST(ProcessRunner, ChildInheritsTheEnvironmentExceptTmux) {
    setenv("WM_RUNNER_MARKER", "present", 1);
    // TMUX is set as it would be inside a tmux session; the child must lose it while other
    // variables pass through.
    setenv("TMUX", "/tmp/outer,1,0", 1);
    auto result = ProcessRunner::run("/usr/bin/env", {}, true);
    unsetenv("TMUX");
    EXPECT_NE(result.output.find("WM_RUNNER_MARKER=present\n"), std::string::npos);
    EXPECT_EQ(result.output.find("TMUX="), std::string::npos);
}

// A signal mask line ("SigBlk:", "SigIgn:") of the child's /proc status.
unsigned long long childSignalMask(const std::string& field) {
    // Cat reads /proc/self/status, so the masks are the child's own. The hexadecimal after the
    // field name is parsed. A missing field gives all bits set, which fails both checks instead of
    // passing them.
    auto status = ProcessRunner::run("/bin/cat", {"/proc/self/status"}, true).output;
    auto at = status.find(field);
    return at == std::string::npos ? ~0ull
                                   : std::stoull(status.substr(at + field.size()), nullptr, 16);
}

TEST(ProcessRunner, ChildStartsWithSignalsUnblockedAndNotIgnored) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // Blocked masks and ignored dispositions survive fork and exec. Zero masks in the child
    // therefore prove the runner resets them.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    auto oldPipe = signal(SIGPIPE, SIG_IGN);
    unsigned long long blockedMask = childSignalMask("SigBlk:");
    unsigned long long ignoredMask = childSignalMask("SigIgn:");
    signal(SIGPIPE, oldPipe);
    // The parent's mask and handler are restored before any expectation runs.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(blockedMask, 0u);
    // Signal n is bit n-1 of the mask.
    EXPECT_EQ(ignoredMask & (1ull << (SIGPIPE - 1)), 0u);
}

// The parent of a process, read from /proc (0 when it is gone).
pid_t parentOf(pid_t pid) {
    // The command name in field two is parenthesised and may itself hold spaces or ')'. Parsing
    // therefore starts after the last ')', where the state letter and then the parent pid follow.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    // An unreadable or cut-short stat file yields 0, which matches no real parent.
    if (close == std::string::npos || close + 2 > text.size())
        return 0;
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// Our children right now, zombies included.
std::vector<pid_t> childrenNow() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        pid_t pid = atoi(entry->d_name);
        // Non-numeric entries give 0 from atoi and are skipped; numeric ones are processes,
        // checked against our pid.
        if (pid > 0 && parentOf(pid) == getpid())
            pids.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return pids;
}

TEST(ProcessRunner, DetachedChildrenAreReaped) {
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(ProcessRunner::spawnDetached("/bin/true", {}));
    // Every child that exited is waited for: none stays behind as a zombie.
    EXPECT_TRUE(waitFor([] { return childrenNow().empty(); }));
}

// A bounded run ends at its limit whatever the child does, kills and reaps it,
// and says so; a child that finishes in time is reported as without a limit.
TEST(ProcessRunner, BoundedRunEndsAtItsLimitAndKillsTheChild) {
    using namespace std::chrono_literals;
    auto environment = ProcessRunner::inheritedEnvironment();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool capture;
        bool timesOut;
        std::string output;
    };
    // In the grandchild case the shell exits at once, but the backgrounded sleep holds the output
    // pipe open. A reader waiting for end of file would hang, so the limit must end the run. A
    // timed-out capture reports no output even when the child printed.
    const std::vector<Case> cases{
        {"silent and never ends", {"-c", "exec sleep 30"}, false, true, ""},
        {"captured and never ends", {"-c", "echo partial; exec sleep 30"}, true, true, ""},
        {"output held open by a grandchild", {"-c", "sleep 3 & echo hi"}, true, true, ""},
        {"finishes in time", {"-c", "echo done"}, true, false, "done\n"},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        auto result = ProcessRunner::run("/bin/sh", c.arguments, environment, c.capture, 300ms);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(result.launched) << c.name;
        EXPECT_EQ(result.timedOut, c.timesOut) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        if (c.timesOut)
            EXPECT_EQ(result.status, -1) << c.name;
        else
            EXPECT_EQ(result.status, 0) << c.name;
        // The bound is far below the 30 s sleep, so passing shows the child was not waited out.
        EXPECT_LT(took, 10s) << c.name;
    }
    // The killed children were reaped: none is left as a zombie.
    EXPECT_TRUE(waitFor([] { return childrenNow().empty(); }));
}

// A stop ends a bounded run long before its limit, killing and reaping the
// child, and says it was stopped rather than timed out.
TEST(ProcessRunner, AStopEndsABoundedRunEarly) {
    using namespace std::chrono_literals;
    auto environment = ProcessRunner::inheritedEnvironment();
    for (bool capture : {false, true}) {
        std::stop_source stop;
        std::thread stopper([&] {
            // The stop arrives long before the 60 s limit.
            std::this_thread::sleep_for(200ms);
            stop.request_stop();
        });
        auto start = std::chrono::steady_clock::now();
        auto result = ProcessRunner::run("/bin/sh", {"-c", "echo partial; exec sleep 30"},
                                         environment, capture, 60s, stop.get_token());
        auto took = std::chrono::steady_clock::now() - start;
        // Joined before the checks, since the thread refers to the stop source.
        stopper.join();
        EXPECT_TRUE(result.launched);
        // A stop is reported as stopped, not as a timeout, and it drops partial output just as a
        // timeout does.
        EXPECT_TRUE(result.stopped);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, -1);
        EXPECT_TRUE(result.output.empty());
        EXPECT_LT(took, 10s) << "capture " << capture;
    }
    EXPECT_TRUE(waitFor([] { return childrenNow().empty(); }));
}

} // namespace
} // namespace wm
