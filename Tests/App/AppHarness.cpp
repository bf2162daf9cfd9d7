#include "AppHarness.hpp"

#include "ArgumentVector.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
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

constexpr const char* kTmux = "/usr/bin/tmux";
constexpr const char* kXdotool = "/usr/bin/xdotool";

int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for `pid` up to `timeout`; true when it ended (status stored).
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, int& status) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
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
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string AppHarness::display() {
    const char* value = std::getenv("DISPLAY");
    return value ? value : "";
}

AppHarness::AppHarness() {
    char pattern[] = "/tmp/wmaXXXXXX";
    if (mkdtemp(pattern))
        home_ = pattern;
    std::filesystem::create_directories(home_ + "/.wend-moor");
    // The first-run offer to install the client was made already.
    std::ofstream(home_ + "/.wend-moor/defaults.json")
        << R"({"wend-moor.cli.install.prompted":true})";
}

AppHarness::~AppHarness() {
    if (running())
        stop();
    tmux({"kill-server"});
    if (home_.empty())
        return;
    // The shells of the ended sessions may still write their history files.
    waitUntil(
        [this] {
            std::error_code ignored;
            std::filesystem::remove_all(home_, ignored);
            return !std::filesystem::exists(home_, ignored);
        },
        std::chrono::seconds(5));
}

std::vector<std::string> AppHarness::environment() const {
    std::vector<std::string> env = {
        "HOME=" + home_,      "TMUX_TMPDIR=" + home_, "DISPLAY=" + display(),
        "PATH=/usr/bin:/bin", "LANG=C.UTF-8",         "GTK_A11Y=none",
        "GSK_RENDERER=cairo", "NO_AT_BRIDGE=1",       "SHELL=/bin/bash",
    };
    if (const char* xauthority = std::getenv("XAUTHORITY"))
        env.push_back(std::string("XAUTHORITY=") + xauthority);
    return env;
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
    return nlohmann::json::parse(text.str(), nullptr, false);
}

std::vector<std::string> AppHarness::commandLine(const std::string& path,
                                                 const std::vector<std::string>& arguments) const {
    std::vector<std::string> args = launcher_;
    args.push_back(path);
    args.insert(args.end(), arguments.begin(), arguments.end());
    return args;
}

bool AppHarness::launch(std::chrono::milliseconds timeout) {
    std::vector<std::string> args = commandLine(WENDMOOR_APP_PATH, {});
    std::vector<std::string> env = environment();
    auto argv = argumentVector(args);
    auto envp = argumentVector(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string log = home_ + "/app.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, home_.c_str());
    int failed = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        pid_ = -1;
        return false;
    }
    return waitUntil([this] { return running() && trimmed(client({"ping"}).out) == "pong"; },
                     timeout);
}

bool AppHarness::running() const {
    return pid_ > 0 && kill(pid_, 0) == 0;
}

int AppHarness::stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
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
    pid_ = -1;
    return ended ? exitStatus(status) : -1;
}

RunResult AppHarness::run(const std::string& path,
                          const std::vector<std::string>& arguments) const {
    std::vector<std::string> args = commandLine(path, arguments);
    std::vector<std::string> env = environment();
    auto argv = argumentVector(args);
    auto envp = argumentVector(env);
    int fds[2];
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
    close(fds[1]);
    RunResult result;
    if (failed) {
        close(fds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t count;
    while ((count = read(fds[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
        if (count > 0)
            result.out.append(buffer, static_cast<size_t>(count));
    close(fds[0]);
    int status = 0;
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

RunResult AppHarness::xdotool(const std::vector<std::string>& arguments) const {
    return run(kXdotool, arguments);
}

nlohmann::json AppHarness::rows() const {
    RunResult listed = client({"list", "--json"});
    if (listed.status != 0)
        return nullptr;
    return nlohmann::json::parse(listed.out, nullptr, false);
}

std::vector<std::string> AppHarness::sessions() const {
    std::vector<std::string> names;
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
    return trimmed(
        tmux({"display-message", "-p", "-t", "=wm-" + cellID + ":", "#{pane_current_path}"}).out);
}

std::string AppHarness::capture(const std::string& cell) const {
    return client({"capture", cell, "--scrollback", "200"}).out;
}

void AppHarness::typeLine(const std::string& cell, const std::string& text) const {
    client({"send", cell, "--text", text, "--enter"});
}

std::string AppHarness::windowID() const {
    std::string found = trimmed(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                         std::to_string(pid_), "--name", "^WendMoor$"})
                                    .out);
    auto newline = found.find('\n');
    return newline == std::string::npos ? found : found.substr(0, newline);
}

bool AppHarness::focusWindow() const {
    std::string id;
    if (!waitUntil([&] { return !(id = windowID()).empty(); }, std::chrono::seconds(10)))
        return false;
    xdotool({"windowraise", id});
    return waitUntil(
        [&] {
            xdotool({"windowfocus", id});
            return trimmed(xdotool({"getwindowfocus"}).out) == id;
        },
        std::chrono::seconds(10));
}

void AppHarness::key(const std::string& chord) const {
    xdotool({"key", "--clearmodifiers", chord});
}

} // namespace wm::test
