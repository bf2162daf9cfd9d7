/*
 * Drives the default GLib main context with deadlines, gives each test a throwaway HOME and tmux
 * socket folder, counts renames of one file through inotify, and runs tmux or other programs
 * synchronously. runUntil blocks in the context while a low-priority 1 ms timeout makes every
 * iteration return soon, and runFor reuses it with a condition that never holds before draining
 * what is ready. Every tmux helper finds the binary through tmuxPath and reaches whichever server
 * TMUX_TMPDIR names, which ScopedHome sets for its lifetime. killTmuxServer and StoppedServer both
 * learn the server's pid by asking it through tmuxLine.
 */
#include "TestSupport.hpp"

#include "ArgumentVector.hpp"
#include "ProcessEnded.hpp"

#include <glib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace wm::test {

using Clock = std::chrono::steady_clock;

// A tick that wakes the loop now and then, so a condition that changes on
// another thread is seen without the loop spinning. It has the lowest
// priority: a tick always due must never starve idle work such as drawing.
static gboolean tick(gpointer) {
    // Keeping the source makes it fire every millisecond until runUntil removes it.
    return G_SOURCE_CONTINUE;
}

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    GMainContext* context = g_main_context_default();
    auto deadline = Clock::now() + timeout;
    // The 1 ms interval bounds how long a blocking iteration waits, so the deadline is overshot by
    // about a millisecond plus whatever is being dispatched.
    guint ticker = g_timeout_add_full(G_PRIORITY_LOW, 1, tick, nullptr, nullptr);
    bool held = true;
    // The condition is checked before any iteration, so one that already holds returns true
    // without dispatching anything.
    while (!condition()) {
        if (Clock::now() >= deadline) {
            held = false;
            break;
        }
        g_main_context_iteration(context, true);
    }
    // Removed on both exits, so no ticker outlives the call.
    g_source_remove(ticker);
    return held;
}

// Dispatches what is ready now, without blocking; a source that is always
// ready (an endless idle) cannot hold it for ever.
static void runPending(GMainContext* context) {
    // Each turn dispatches one batch; after 1000 turns it returns even while sources are still
    // pending.
    for (int turn = 0; turn < 1000 && g_main_context_pending(context); ++turn)
        g_main_context_iteration(context, false);
}

void runFor(std::chrono::milliseconds duration) {
    // The condition never holds, so runUntil always times out and its result is dropped; with 0 ms
    // the deadline has already passed at the first check and no iteration runs, leaving all the
    // work to runPending.
    runUntil([] { return false; }, duration);
    runPending(g_main_context_default());
}

static std::string makeTempDir() {
    char pattern[] = "/tmp/wmXXXXXX";
    const char* made = mkdtemp(pattern);
    // A failed mkdtemp yields "".
    return made ? made : "";
}

static void remember(const char* name, std::string& value, bool& had) {
    const char* current = std::getenv(name);
    // had tells an unset variable from one set to "", so restore puts back exactly either state.
    had = current != nullptr;
    if (had)
        value = current;
}

static void restore(const char* name, const std::string& value, bool had) {
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

ScopedHome::ScopedHome(const std::string& homeSuffix) {
    remember("HOME", oldHome_, hadHome_);
    remember("TMUX_TMPDIR", oldTmuxDir_, hadTmuxDir_);
    root_ = makeTempDir();
    // The suffix is appended verbatim: root "/tmp/wmAbC123" and suffix "/h" give HOME
    // "/tmp/wmAbC123/h".
    home_ = root_ + homeSuffix;
    std::filesystem::create_directories(home_);
    // Inside the root: a tmux started late by a background session kill
    // cannot create it again once the root is gone.
    const std::string tmuxDir = root_ + "/t";
    std::filesystem::create_directories(tmuxDir);
    setenv("HOME", home_.c_str(), 1);
    setenv("TMUX_TMPDIR", tmuxDir.c_str(), 1);
    unsetenv("TMUX"); // never reach the tmux server a test runs inside
}

ScopedHome::~ScopedHome() {
    // Runs while TMUX_TMPDIR still names the private folder, so it reaches the test's own server;
    // restoring first would aim it at the caller's server.
    tmux({"kill-server"});
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
    restore("HOME", oldHome_, hadHome_);
    restore("TMUX_TMPDIR", oldTmuxDir_, hadTmuxDir_);
}

SaveCounter::SaveCounter(const std::string& folder, std::string name) : name_(std::move(name)) {
    // Non-blocking, so count() drains the queue and returns once it is empty; if init fails fd_
    // stays negative and count() keeps returning 0.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0)
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
}

SaveCounter::~SaveCounter() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Adds every matching queued event to count_ and returns the running total since construction.
int SaveCounter::count() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = fd_ < 0 ? -1 : ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return count_;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            // Events on the folder itself carry no name; the name is NUL-padded, so only an exact
            // file name matches.
            if (event->len > 0 && event->name == name_)
                ++count_;
            // Each record is the fixed header plus len bytes of padded name.
            p += sizeof(inotify_event) + event->len;
        }
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // stat follows links, so a dangling symlink counts as absent, while a folder counts as
    // present.
    return ::stat(path.c_str(), &info) == 0;
}

std::string tmuxPath() {
    // The first executable of the two fixed paths wins; PATH is not searched.
    for (const char* candidate : {"/usr/bin/tmux", "/usr/local/bin/tmux"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return "";
}

bool tmuxAvailable() {
    return !tmuxPath().empty();
}

bool tmux(const std::vector<std::string>& arguments) {
    std::string path = tmuxPath();
    if (path.empty())
        return false;
    auto argv = argumentVector(path, arguments);
    int status = -1;
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr,
                      &status, nullptr))
        return false;
    // A tmux ended by a signal counts as a failure, like a non-zero exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> commandOutput(const std::string& path,
                                         const std::vector<std::string>& arguments) {
    auto argv = argumentVector(path, arguments);
    gchar* out = nullptr;
    int status = -1;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                      &out, nullptr, &status, nullptr))
        return std::nullopt;
    // Copied before g_free; the output of a failing run is then dropped.
    std::string text = out ? out : "";
    g_free(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

std::optional<std::string> tmuxOutput(const std::vector<std::string>& arguments) {
    const std::string path = tmuxPath();
    if (path.empty())
        return std::nullopt;
    return commandOutput(path, arguments);
}

std::optional<std::string> tmuxLine(const std::vector<std::string>& arguments) {
    auto text = tmuxOutput(arguments);
    // Only one line feed goes: "12\n\n" becomes "12\n".
    if (text && !text->empty() && text->back() == '\n')
        text->pop_back();
    return text;
}

bool killTmuxServer(std::chrono::milliseconds timeout) {
    // Asked before kill-server, while the server can still answer; a non-numeric or missing reply
    // gives 0 and the "no server" path.
    const auto pid = tmuxLine({"display-message", "-p", "#{pid}"});
    const int server = pid ? std::atoi(pid->c_str()) : 0;
    tmux({"kill-server"});
    if (server <= 0)
        return true;
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Polls /proc every 5 ms; the server is not this process's child, so waitpid cannot be used
    // and a zombie counts as ended.
    while (!processEnded(server)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool StoppedServer::stop() {
    // Continues a server this object stopped before, which could not answer the query, and forgets
    // its pid.
    resume();
    auto pid = tmuxLine({"display-message", "-p", "#{pid}"});
    pid_ = pid ? std::atoi(pid->c_str()) : 0;
    return pid_ > 0 && kill(pid_, SIGSTOP) == 0;
}

void StoppedServer::resume() {
    if (pid_ > 0)
        kill(pid_, SIGCONT);
    // Cleared so a second resume or the destructor sends nothing.
    pid_ = 0;
}

} // namespace wm::test
