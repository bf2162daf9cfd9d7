/*
 * Client-side helpers for the socket server tests. connectTo, writeAll and readToEnd talk to a
 * Unix socket, with reads bounded by a deadline that waitReadable enforces through poll.
 * startStore builds a PanelStore with a do-nothing window, serves one throwaway connection and
 * waits until the server has closed its end. LineClient keeps unread bytes in pending_ so that
 * lines split across reads come back whole. StderrCapture points descriptor 2 at a temporary file
 * and reads it back, and openSockets counts socket descriptors listed in /proc/self/fd.
 */
#include "ServerTestSupport.hpp"

#include <CLISocket.hpp>
#include <PanelStore.hpp>
#include <WorkspaceWindow.hpp>

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace wm::servertest {

using Clock = std::chrono::steady_clock;

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the copy stops one byte short, so sun_path always ends in a NUL; a
    // longer path is cut off.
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
        // The time left is worked out again on each pass, so retries after EINTR never stretch the
        // deadline.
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
        // Zero is the end of the stream and a negative value is any other error; either way, the
        // bytes read so far are returned.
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

CLIServerOptions testOptions() {
    CLIServerOptions options;
    options.sessionWait = 0ms;
    return options;
}

namespace {

// The main window as the store sees it, open and doing nothing.
class OpenWindow : public WorkspaceWindow {
  public:
    void focusCellView(const Uuid&, CellType) override {}
    bool cellViewHasKeyboardFocus(const Uuid&, CellType) override { return false; }
    void beep() override {}
};

} // namespace

std::unique_ptr<PanelStore> startStore(const std::string& socketPath, CLIServerOptions options,
                                       std::chrono::milliseconds autosaveQuietPeriod) {
    auto store = std::make_unique<PanelStore>(
        PanelStoreOptions{.autosaveQuietPeriod = autosaveQuietPeriod, .server = options});
    // Static, so the window outlives every store that points at it; all stores in the process
    // share it.
    static OpenWindow window;
    store->setWindow(&window);
    // Served once a connection is taken. The server's end of it is closed
    // before the test begins, so no test counts it.
    runUntil([&] {
        int fd = connectTo(socketPath);
        if (fd < 0)
            return false;
        ::shutdown(fd, SHUT_WR);
        whileServing([fd] { return readToEnd(fd); });
        ::close(fd);
        return true;
    });
    // Waits for the server to close its end, so later counts of connections and sockets start from
    // zero.
    runUntil([&] { return store->cliServer()->openConnections() == 0; });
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
        // Complete lines already buffered are handed out before reading more. For example, pending
        // "a\nb" returns "a" and keeps "b" for the next call.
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
    // Waiting bytes mean the stream is not yet closed. Any byte read is data still flowing, so the
    // answer is false; an error other than EINTR counts as closed.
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

StderrCapture::StderrCapture() {
    char pattern[] = "/tmp/wmeXXXXXX";
    int fd = mkstemp(pattern);
    path_ = pattern;
    // Flushing first keeps text buffered before the swap out of the capture file.
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    // This descriptor shares its file offset with descriptor 2, so text() uses pread, which leaves
    // that offset where the writes expect it.
    reader_ = fd; // kept open: reading needs no new descriptor
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    ::close(saved_);
    ::close(reader_);
    ::unlink(path_.c_str());
}

std::string StderrCapture::text() const {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    // The offset is the count of bytes read so far, and the loop stops when pread reports the end
    // of the file.
    while ((n = ::pread(reader_, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

std::vector<std::string> StderrCapture::lines(const std::string& prefix) const {
    std::vector<std::string> found;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

int openSockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        // Links that cannot be read are skipped, and only targets that begin with "socket:" are
        // counted.
        if (!error && target.string().rfind("socket:", 0) == 0)
            ++count;
    }
    return count;
}

} // namespace wm::servertest
