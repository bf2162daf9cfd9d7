#include "ServerTestSupport.hpp"

#include <CLISocket.hpp>
#include <PanelStore.hpp>

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace wm::servertest {

using Clock = std::chrono::steady_clock;

// A tick that wakes the loop now and then, so a condition that changes on
// another thread is seen without the loop spinning.
static gboolean tick(gpointer) {
    return G_SOURCE_CONTINUE;
}

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    GMainContext* context = g_main_context_default();
    auto deadline = Clock::now() + timeout;
    guint ticker = g_timeout_add(1, tick, nullptr);
    bool held = true;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            held = false;
            break;
        }
        g_main_context_iteration(context, true);
    }
    g_source_remove(ticker);
    return held;
}

void runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

static std::string makeTempDir() {
    char pattern[] = "/tmp/wmsXXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

PrivateHome::PrivateHome(const std::string& homeSuffix) {
    root_ = makeTempDir();
    home_ = root_ + homeSuffix;
    std::filesystem::create_directories(home_);
    // Inside the root: a tmux started late by a background session kill
    // cannot create it again once the root is gone.
    tmuxDir_ = root_ + "/t";
    std::filesystem::create_directories(tmuxDir_);
    setenv("HOME", home_.c_str(), 1);
    setenv("TMUX_TMPDIR", tmuxDir_.c_str(), 1);
    unsetenv("TMUX");
}

PrivateHome::~PrivateHome() {
    tmux({"kill-server"});
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string tmuxPath() {
    for (const char* candidate : {"/usr/bin/tmux", "/usr/local/bin/tmux"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return "";
}

bool tmux(const std::vector<std::string>& arguments, std::string* output) {
    std::string path = tmuxPath();
    if (path.empty())
        return false;
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv{path.data()};
    for (auto& argument : copy)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int flags = G_SPAWN_STDERR_TO_DEV_NULL | (output ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL);
    gchar* out = nullptr;
    int status = -1;
    bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(flags), nullptr,
                            nullptr, output ? &out : nullptr, nullptr, &status, nullptr);
    if (output)
        *output = out ? out : "";
    g_free(out);
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    return sendAll(fd, bytes);
}

// Waits until the descriptor is readable; false when `deadline` passed.
static bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

std::string readToEnd(int fd, std::chrono::milliseconds timeout) {
    std::string bytes;
    auto deadline = Clock::now() + timeout;
    char buffer[65536];
    while (waitReadable(fd, deadline)) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 1)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string roundTrip(const std::string& path, const std::string& bytes) {
    int fd = connectTo(path);
    if (fd < 0)
        return "<no connection>";
    writeAll(fd, bytes);
    std::string reply = readToEnd(fd);
    ::close(fd);
    return reply;
}

std::unique_ptr<PanelStore> startStore(const std::string& socketPath) {
    auto store = std::make_unique<PanelStore>();
    runUntil([&] {
        int fd = connectTo(socketPath);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    });
    return store;
}

LineClient::LineClient(const std::string& path) : fd_(connectTo(path)) {}

LineClient::~LineClient() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool LineClient::send(const std::string& bytes) {
    return writeAll(fd_, bytes);
}

std::optional<std::string> LineClient::readLine(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (!waitReadable(fd_, deadline))
            return std::nullopt;
        char buffer[65536];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 1)
            return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool LineClient::closedByPeer(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    char byte;
    while (pending_.empty() && waitReadable(fd_, deadline)) {
        ssize_t n = ::read(fd_, &byte, 1);
        if (n == 0)
            return true;
        if (n > 0)
            return false;
        if (errno != EINTR)
            return true;
    }
    return false;
}

std::optional<std::string> readLineServing(LineClient& client, std::chrono::milliseconds timeout) {
    return whileServing([&] { return client.readLine(timeout); });
}

} // namespace wm::servertest
