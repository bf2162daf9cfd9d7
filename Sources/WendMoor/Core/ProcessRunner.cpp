/*
 * Starts child programs with posix_spawn and gives back whether they launched, their exit status
 * and, when asked, their standard output. Every path goes spawnChild, then an optional pipe read,
 * then a wait. runDiscarding and runCapturing block until the child ends. runBounded polls against
 * one deadline and a stop token, and kills and reaps the child when either comes first. Children
 * get /dev/null for stdin and stderr, signals reset to defaults and the given environment block;
 * inheritedEnvironment supplies ours without TMUX. spawnDetached leaves reaping to a detached
 * thread, and childEnded looks for an exit without reaping.
 */
#include "ProcessRunner.hpp"

#include "ArgumentVector.hpp"
#include "DetachedThread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace wm {

namespace {

// File actions: stdin and stderr from/to the null device, stdout to
// `stdoutFd` (or the null device when negative), and every other
// descriptor closed so a child never inherits our sockets or pipes.
bool prepareFileActions(posix_spawn_file_actions_t& actions, int stdoutFd) {
    // When init fails there is nothing to destroy; any later failure destroys the actions here, so
    // the caller owns them only on true.
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    bool ok =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
    // The copy that dup2 makes onto STDOUT_FILENO does not carry close-on-exec, so an O_CLOEXEC
    // pipe end still reaches the child as its stdout.
    if (stdoutFd >= 0)
        ok = ok && posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO) == 0;
    else
        ok = ok && posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                                    0) == 0;
    ok = ok &&
         posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // This is built only against glibc 2.34 or later; without it, which other descriptors stay
    // open depends on their close-on-exec flags.
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
#endif
    if (!ok)
        posix_spawn_file_actions_destroy(&actions);
    return ok;
}

// Attributes: the child starts with no signal blocked and the common
// signals at their default action, whatever the spawning thread had.
bool prepareAttributes(posix_spawnattr_t& attributes) {
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // A signal the parent ignores stays ignored across exec, e.g. SIGPIPE, so these are reset to
    // their default action in the child.
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, signal);
    bool ok =
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    if (!ok)
        posix_spawnattr_destroy(&attributes);
    return ok;
}

// Starts the child; -1 when it could not be started.
pid_t spawnChild(const std::string& path, const std::vector<std::string>& arguments,
                 const ChildEnvironment& environment, int stdoutFd) {
    // posix_spawn, unlike posix_spawnp, does no PATH search, so only absolute paths are taken.
    if (path.empty() || path.front() != '/')
        return -1;
    posix_spawn_file_actions_t actions;
    if (!prepareFileActions(actions, stdoutFd))
        return -1;
    posix_spawnattr_t attributes;
    if (!prepareAttributes(attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    auto argv = argumentVector(path, arguments);
    auto env = argumentVector(environment);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno. The attributes and actions
    // are destroyed whether it worked or not.
    int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Waits for that one child; its exit status, or -1 when it did not exit
// normally.
int waitForChild(pid_t pid) {
    int status = 0;
    pid_t result;
    do {
        // A wait cut short by a signal is retried; any other failure, such as ECHILD for a child
        // already reaped, leaves result different from pid.
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result != pid)
        return -1;
    // Exit statuses are 0 to 255, so -1 for a signal death never clashes with a real status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The longest one wait lasts while a stop may come, so a stop is seen soon.
constexpr std::chrono::milliseconds kStopCheck{20};

// The next moment to look again: `deadline`, or sooner when a stop may come.
std::chrono::steady_clock::time_point nextCheck(std::chrono::steady_clock::time_point deadline,
                                                const std::stop_token& stop) {
    // Without a stop source only the deadline matters; with one, each wait is capped at
    // kStopCheck.
    if (!stop.stop_possible())
        return deadline;
    return std::min(deadline, std::chrono::steady_clock::now() + kStopCheck);
}

// Waits for that one child until `deadline` or a stop; its status as
// waitForChild gives it, or nullopt while it still runs then.
std::optional<int> waitForChildUntil(pid_t pid, std::chrono::steady_clock::time_point deadline,
                                     const std::stop_token& stop) {
    // Sleeps grow 1, 2, 4, 8, 16, then stay at 20 ms, and are cut to the time left so no sleep
    // passes the deadline.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Errors other than EINTR, such as ECHILD, end the wait with -1 rather than looping until
        // the deadline.
        if (result < 0 && errno != EINTR)
            return -1;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline || stop.stop_requested())
            return std::nullopt;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// Reads the descriptor to its end.
std::string readToEnd(int fd) {
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0)
            output.append(buffer, static_cast<size_t>(count));
        else if (count == 0 || errno != EINTR)
            break;
    }
    return output;
}

// Reads the descriptor to its end or until `deadline` or a stop; false when
// the deadline or the stop came first.
bool readToEndUntil(int fd, std::string& output, std::chrono::steady_clock::time_point deadline,
                    const std::stop_token& stop) {
    char buffer[4096];
    for (;;) {
        if (stop.stop_requested())
            return false;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // ceil makes a sub-millisecond remainder wait 1 ms instead of 0, and the cap of 60000
        // keeps the poll timeout within int.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextCheck(deadline, stop) - now);
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(wait.count(), 60000)));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll error other than EINTR is treated as the end of output, so the caller goes on to
        // wait for the child.
        if (ready < 0)
            return true;
        // A timeout only loops back, so the stop and deadline tests at the top run again.
        if (ready == 0)
            continue;
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0)
            output.append(buffer, static_cast<size_t>(count));
        else if (count == 0 || errno != EINTR)
            return true;
    }
}

// Kills a child that outlived its limit and reaps it.
void killAndReap(pid_t pid) {
    // SIGKILL cannot be caught or ignored, so the blocking wait that follows returns and leaves no
    // zombie.
    kill(pid, SIGKILL);
    waitForChild(pid);
}

ProcessResult runBounded(const std::string& path, const std::vector<std::string>& arguments,
                         const ChildEnvironment& environment, bool captureOutput,
                         std::chrono::milliseconds limit, const std::stop_token& stop) {
    ProcessResult result;
    // One deadline covers both reading the output and waiting for the exit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    int fds[2] = {-1, -1};
    // When output is not captured, fds stays {-1, -1}, so spawnChild sends stdout to /dev/null.
    if (captureOutput && pipe2(fds, O_CLOEXEC) != 0)
        return result;
    pid_t pid = spawnChild(path, arguments, environment, fds[1]);
    // The parent's write end is closed at once; otherwise the read would never see end of file,
    // since this process would still hold the pipe open.
    if (fds[1] >= 0)
        close(fds[1]);
    if (pid < 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        return result;
    }
    result.launched = true;
    // false means the deadline or the stop came during reading; the wait is then skipped, status
    // stays empty and the child is killed.
    bool complete = true;
    if (captureOutput) {
        complete = readToEndUntil(fds[0], result.output, deadline, stop);
        close(fds[0]);
    }
    std::optional<int> status;
    if (complete)
        status = waitForChildUntil(pid, deadline, stop);
    if (!status) {
        killAndReap(pid);
        // The stop is checked after the kill, so when both the stop and the deadline came it
        // counts as stopped. Partial output is cleared and never returned.
        result.stopped = stop.stop_requested();
        result.timedOut = !result.stopped;
        result.output.clear();
        return result;
    }
    result.status = *status;
    return result;
}

ProcessResult runDiscarding(const std::string& path, const std::vector<std::string>& arguments,
                            const ChildEnvironment& environment) {
    ProcessResult result;
    pid_t pid = spawnChild(path, arguments, environment, -1);
    if (pid < 0)
        return result;
    result.launched = true;
    result.status = waitForChild(pid);
    return result;
}

ProcessResult runCapturing(const std::string& path, const std::vector<std::string>& arguments,
                           const ChildEnvironment& environment) {
    ProcessResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    pid_t pid = spawnChild(path, arguments, environment, fds[1]);
    // This close has the same reason as in runBounded: without it the read below never ends.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    result.launched = true;
    // Reading before waiting matters: a child blocked on a full pipe would never exit while we
    // waited for it.
    result.output = readToEnd(fds[0]);
    close(fds[0]);
    result.status = waitForChild(pid);
    return result;
}

} // namespace

ChildEnvironment ProcessRunner::inheritedEnvironment() {
    ChildEnvironment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        // Only the exact TMUX variable is dropped: "TMUX_PANE=%1" stays, because its fifth
        // character is '_' and not '='.
        if (std::strncmp(*entry, "TMUX=", 5) != 0)
            environment.emplace_back(*entry);
    }
    return environment;
}

ProcessResult ProcessRunner::run(const std::string& path, const std::vector<std::string>& arguments,
                                 bool captureOutput) {
    return run(path, arguments, inheritedEnvironment(), captureOutput);
}

ProcessResult ProcessRunner::run(const std::string& path, const std::vector<std::string>& arguments,
                                 const ChildEnvironment& environment, bool captureOutput) {
    // These runs have no limit and block until the child exits.
    return captureOutput ? runCapturing(path, arguments, environment)
                         : runDiscarding(path, arguments, environment);
}

ProcessResult ProcessRunner::run(const std::string& path, const std::vector<std::string>& arguments,
                                 const ChildEnvironment& environment, bool captureOutput,
                                 std::chrono::milliseconds limit, std::stop_token stop) {
    return runBounded(path, arguments, environment, captureOutput, limit, stop);
}

bool ProcessRunner::childEnded(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the child reapable later. With WNOHANG and no exit yet, waitid returns 0 and
    // si_pid stays 0 from the zeroed info, giving false. ECHILD, meaning no such child of ours,
    // counts as ended.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == pid;
}

bool ProcessRunner::spawnDetached(const std::string& path,
                                  const std::vector<std::string>& arguments) {
    pid_t pid = spawnChild(path, arguments, inheritedEnvironment(), -1);
    if (pid < 0)
        return false;
    // The thread takes over reaping, and true means only that the child was started, not how it
    // ended.
    if (!startDetached([pid] { waitForChild(pid); }))
        waitForChild(pid); // no thread to spare: reap it here rather than leave a zombie
    return true;
}

} // namespace wm
