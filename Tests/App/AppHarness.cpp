/*
 * Runs the application and its client as child processes inside a temporary home folder, and
 * inspects them through the client, tmux and xdotool. The constructor makes the home folder;
 * launch spawns the application with a fixed environment and waits until it answers ping. stop and
 * awaitExit end the application and turn a bad end into a test failure. run is the shared path for
 * every helper program: it spawns the program with standard output on a pipe, then collects that
 * output and the exit status. The destructor stops a running application, kills the tmux server
 * and removes the home folder.
 */
#include "AppHarness.hpp"

#include "ArgumentVector.hpp"
#include "ProcessEnded.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wm::test {

namespace {

// posix_spawn does not search PATH, so helper programs are named by absolute path.
constexpr const char* kTmux = "/usr/bin/tmux";
constexpr const char* kXdotool = "/usr/bin/xdotool";

int exitStatus(int status) {
    // A death by signal gives -1, which no real exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for `pid` up to `timeout`; true when it ended (status stored).
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, int& status) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG returns 0 while the child still runs; polling every 20 ms lets the deadline be
        // checked between tries.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        // Any error other than an interrupt means the child cannot be waited for, which counts as
        // not ended.
        if (done < 0 && errno != EINTR)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The condition runs at least once even with a zero timeout, and once more after a sleep
        // that crossed the deadline.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string trimmed(std::string text) {
    // Only trailing newlines, carriage returns and spaces are stripped; leading whitespace and
    // tabs stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string AppHarness::display() {
    const char* value = std::getenv("DISPLAY");
    // An unset DISPLAY gives an empty string, passed on as a bare DISPLAY=.
    return value ? value : "";
}

AppHarness::AppHarness() {
    // mkdtemp replaces the six X characters in place and creates the folder. When it fails, home_
    // stays empty, which the destructor checks before removing anything.
    char pattern[] = "/tmp/wmaXXXXXX";
    if (mkdtemp(pattern))
        home_ = pattern;
    std::filesystem::create_directories(home_ + "/.wend-moor");
    // The first-run offer to install the client was made already.
    std::ofstream(home_ + "/.wend-moor/defaults.json")
        << R"({"wend-moor.cli.install.prompted":true})";
}

// An application still running is stopped and checked like any other: its
// quit may wait for its tmux clients to detach, so it gets longer than
// stop()'s default before it counts as hung.
AppHarness::~AppHarness() {
    if (pid_ > 0)
        stop(std::chrono::seconds(45));
    // This runs even when the application never started. tmux finds its server through TMUX_TMPDIR
    // in this home folder, so only this harness's server is killed.
    tmux({"kill-server"});
    if (home_.empty())
        return;
    // The shells of the ended sessions may still write their history files.
    waitUntil(
        [this] {
            std::error_code ignored;
            // Each round retries remove_all and ignores errors, until the folder is gone or 5
            // seconds pass.
            std::filesystem::remove_all(home_, ignored);
            return !std::filesystem::exists(home_, ignored);
        },
        std::chrono::seconds(5));
}

std::vector<std::string> AppHarness::environment() const {
    // The children get a fixed environment rather than the test runner's. TMUX_TMPDIR keeps tmux
    // sockets in the home folder, and the GTK variables select the cairo renderer and turn
    // accessibility off.
    std::vector<std::string> env = {
        "HOME=" + home_,      "TMUX_TMPDIR=" + home_, "DISPLAY=" + display(),
        "PATH=/usr/bin:/bin", "LANG=C.UTF-8",         "GTK_A11Y=none",
        "GSK_RENDERER=cairo", "NO_AT_BRIDGE=1",       "SHELL=/bin/bash",
    };
    // XAUTHORITY is passed on only when the runner has it, so the X display can be opened.
    if (const char* xauthority = std::getenv("XAUTHORITY"))
        env.push_back(std::string("XAUTHORITY=") + xauthority);
    // Extra entries come after the defaults.
    env.insert(env.end(), extraEnvironment_.begin(), extraEnvironment_.end());
    if (autosave_)
        env.push_back("WENDMOOR_AUTOSAVE_MS=" + std::to_string(autosave_->count()));
    return env;
}

void AppHarness::forgetInstallOffer() {
    std::error_code ignored;
    // Without the defaults file, the flag the constructor wrote is gone, so the install offer
    // counts as not yet made.
    std::filesystem::remove(home_ + "/.wend-moor/defaults.json", ignored);
}

void AppHarness::writeState(const nlohmann::json& state) {
    std::ofstream(statePath()) << state.dump();
}

nlohmann::json AppHarness::readState() const {
    std::ifstream file(statePath());
    if (!file)
        return nullptr;
    std::stringstream text;
    text << file.rdbuf();
    // Unparseable text gives a discarded value and a missing file gives null; neither passes
    // is_object().
    return nlohmann::json::parse(text.str(), nullptr, false);
}

std::vector<std::string> AppHarness::commandLine(const std::string& path,
                                                 const std::vector<std::string>& arguments) const {
    // Any launcher_ words come first and the program path after them, so args[0], the file
    // posix_spawn executes, is the first launcher word when there is one.
    std::vector<std::string> args = launcher_;
    args.push_back(path);
    args.insert(args.end(), arguments.begin(), arguments.end());
    return args;
}

pid_t AppHarness::spawnApp(const std::string& log) const {
    std::vector<std::string> args = commandLine(WENDMOOR_APP_PATH, {});
    std::vector<std::string> env = environment();
    auto argv = argumentVector(args);
    auto envp = argumentVector(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null. Standard output and error both append to the log, so earlier
    // runs' output stays and log() reads from logStart_.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child starts in the home folder; addchdir_np is a glibc extension.
    posix_spawn_file_actions_addchdir_np(&actions, home_.c_str());
    pid_t pid = -1;
    int failed = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

bool AppHarness::start() {
    const std::string log = logPath();
    std::error_code ignored;
    // The log grows across launches, so its size now marks where this run's output begins.
    logStart_ =
        std::filesystem::exists(log, ignored) ? std::filesystem::file_size(log, ignored) : 0;
    pid_ = spawnApp(log);
    return pid_ >= 0;
}

bool AppHarness::launch(std::chrono::milliseconds timeout) {
    return start() &&
           waitUntil([this] { return running() && trimmed(client({"ping"}).out) == "pong"; },
                     timeout);
}

RunResult AppHarness::launchAgain(std::chrono::milliseconds timeout) {
    // pid_ is left untouched: this instance is waited on here and only its exit status and output
    // are returned.
    const std::string log = home_ + "/again.log";
    std::filesystem::remove(log);
    RunResult result;
    pid_t pid = spawnApp(log);
    if (pid < 0)
        return result;
    int status = 0;
    if (waitForExit(pid, timeout, status)) {
        result.status = exitStatus(status);
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    result.out = text.str();
    return result;
}

bool AppHarness::running() const {
    // Signal 0 only checks that the process exists, and a zombie still passes until it is reaped.
    return pid_ > 0 && kill(pid_, 0) == 0;
}

int AppHarness::stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
    // SIGTERM asks for a normal quit; awaitExit moves to SIGKILL after the timeout.
    kill(pid_, SIGTERM);
    return awaitExit(timeout);
}

int AppHarness::awaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    bool ended = waitForExit(pid_, timeout, status);
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // pid_ is cleared before checking, so the destructor does not stop the same process again.
    pid_ = -1;
    checkEnd(ended, status);
    return ended ? exitStatus(status) : -1;
}

void AppHarness::killNow() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void AppHarness::checkEnd(bool ended, int status) const {
    const std::string output = log();
    // The end of the output says most about an end gone wrong.
    const std::string tail = output.size() > 4000 ? output.substr(output.size() - 4000) : output;
    if (!ended)
        ADD_FAILURE() << "wendmoor did not end in time and was killed; its output:\n" << tail;
    else if (WIFSIGNALED(status))
        ADD_FAILURE() << "wendmoor was ended by signal " << WTERMSIG(status) << " ("
                      << strsignal(WTERMSIG(status)) << "); its output:\n"
                      << tail;
    else if (exitStatus(status) != 0)
        ADD_FAILURE() << "wendmoor exited with status " << exitStatus(status) << "; its output:\n"
                      << tail;
    // A CRITICAL line fails the test even after a clean exit with status 0.
    if (output.find("CRITICAL") != std::string::npos)
        ADD_FAILURE() << "wendmoor printed a CRITICAL line; its output:\n" << tail;
}

std::string AppHarness::log() const {
    std::ifstream file(logPath(), std::ios::binary);
    if (!file)
        return "";
    // Seeking past logStart_ skips output from earlier launches that share the log file.
    file.seekg(static_cast<std::streamoff>(logStart_));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The signal's bit in the caught set the kernel reports for the process.
bool AppHarness::catches(int signal) const {
    if (pid_ <= 0)
        return false;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0)
            continue;
        // SigCgt is a hexadecimal mask with bit n-1 for signal n; SIGTERM (15) is bit 14, value
        // 0x4000.
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        return (caught >> (signal - 1)) & 1;
    }
    return false;
}

RunResult AppHarness::run(const std::string& path,
                          const std::vector<std::string>& arguments) const {
    std::vector<std::string> args = commandLine(path, arguments);
    std::vector<std::string> env = environment();
    auto argv = argumentVector(args);
    auto envp = argumentVector(env);
    int fds[2];
    // O_CLOEXEC keeps the child from inheriting either pipe end. dup2 onto descriptor 1 clears
    // that flag for standard output only.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int failed = posix_spawn(&child, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or the read loop below would never see end of file.
    close(fds[1]);
    RunResult result;
    if (failed) {
        close(fds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t count;
    // Output is read to end of file before waiting, so a child that fills the pipe cannot stall.
    // Interrupted reads are retried.
    while ((count = read(fds[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
        if (count > 0)
            result.out.append(buffer, static_cast<size_t>(count));
    close(fds[0]);
    int status = 0;
    // Waits that a signal interrupts are retried.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = exitStatus(status);
    return result;
}

RunResult AppHarness::client(const std::vector<std::string>& arguments) const {
    return run(WENDMOOR_CLIENT_PATH, arguments);
}

RunResult AppHarness::tmux(const std::vector<std::string>& arguments) const {
    return run(kTmux, arguments);
}

bool AppHarness::killTmuxServer() const {
    // The server's pid comes from the #{pid} format. atoi gives 0 when no server answered, and
    // then the wait is skipped.
    const int server = std::atoi(tmux({"display-message", "-p", "#{pid}"}).out.c_str());
    tmux({"kill-server"});
    // Waits up to 10 seconds for that process to be gone.
    return server <= 0 ||
           waitUntil([server] { return processEnded(server); }, std::chrono::seconds(10));
}

RunResult AppHarness::xdotool(const std::vector<std::string>& arguments) const {
    return run(kXdotool, arguments);
}

nlohmann::json AppHarness::rows() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    RunResult listed = client({"list", "--json"});
    // A failing list is retried for up to 10 seconds, but only while the application process
    // exists.
    while (listed.status != 0 && running() && std::chrono::steady_clock::now() < until)
        listed = client({"list", "--json"});
    if (listed.status != 0)
        return nullptr;
    // Output that is not JSON gives a discarded value.
    return nlohmann::json::parse(listed.out, nullptr, false);
}

std::vector<std::string> AppHarness::sessions() const {
    std::vector<std::string> names;
    // Blank lines are skipped. When no server runs there is no output, and the list is empty.
    std::istringstream lines(tmux({"list-sessions", "-F", "#{session_name}"}).out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

bool AppHarness::hasSession(const std::string& cellID) const {
    for (const auto& name : sessions())
        if (name == "wm-" + cellID)
            return true;
    return false;
}

std::string AppHarness::paneCwd(const std::string& cellID) const {
    // In the target, the = prefix makes the session name match exactly, and the trailing colon
    // selects its current window.
    return trimmed(
        tmux({"display-message", "-p", "-t", "=wm-" + cellID + ":", "#{pane_current_path}"}).out);
}

std::string AppHarness::paneCommand(const std::string& cellID) const {
    return trimmed(
        tmux({"display-message", "-p", "-t", "=wm-" + cellID + ":", "#{pane_current_command}"})
            .out);
}

nlohmann::json oneTerminalWorkspace(const std::string& rowID, const std::string& cellID) {
    nlohmann::json master = {{"id", "5B0F3E2A-1C4D-4E6F-8A9B-0C1D2E3F4A5B"},
                             {"title", "Master"},
                             {"isMaster", true},
                             {"cells", nlohmann::json::array()}};
    nlohmann::json row = {{"id", rowID},
                          {"title", "Row #1"},
                          {"cells", {{{"id", cellID}, {"type", "terminal"}, {"cwd", "/"}}}}};
    // The master panel has no cells, and the row's single terminal starts in "/".
    return {{"panels", {master, row}}, {"nextIndex", 2}};
}

std::string AppHarness::capture(const std::string& cell) const {
    // The client's output is returned whatever its status; callers only search it for text.
    return client({"capture", cell, "--scrollback", "200"}).out;
}

void AppHarness::typeLine(const std::string& cell, const std::string& text) const {
    // The client's result is dropped, and tests check the effect through capture.
    client({"send", cell, "--text", text, "--enter"});
}

std::string AppHarness::windowID() const {
    // The search takes visible windows of this pid whose name is exactly WendMoor, anchored by ^
    // and $.
    std::string found = trimmed(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                         std::to_string(pid_), "--name", "^WendMoor$"})
                                    .out);
    auto newline = found.find('\n');
    // Several matches come one per line, and the first is used.
    return newline == std::string::npos ? found : found.substr(0, newline);
}

bool AppHarness::focusWindow() const {
    std::string id;
    // windowID is polled until the window is mapped and found.
    if (!waitUntil([&] { return !(id = windowID()).empty(); }, std::chrono::seconds(10)))
        return false;
    xdotool({"windowraise", id});
    return waitUntil(
        [&] {
            // Focus is requested again each round until the reported focused window is this one.
            xdotool({"windowfocus", id});
            return trimmed(xdotool({"getwindowfocus"}).out) == id;
        },
        std::chrono::seconds(10));
}

void AppHarness::key(const std::string& chord) const {
    // --clearmodifiers releases any held modifiers during the chord so they do not combine with
    // it.
    xdotool({"key", "--clearmodifiers", chord});
}

} // namespace wm::test
