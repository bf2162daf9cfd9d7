/*
 * Talks to the application over a Unix stream socket, one JSON line per request, and reads replies
 * line by line. A send time-out set in open bounds both the connect and every later write. Reads
 * are bounded by the receive time-out, or by poll in waitForData once a read deadline or output
 * watching is set. Bytes already read but not yet returned wait in the connection's splitter and
 * line queue. sendOne chains open, one write and one read.
 */
#include "ClientTransport.hpp"

#include "CLISocket.hpp"
#include "ClientOutput.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace wm {

namespace {

// Splits milliseconds into whole seconds and leftover microseconds: 1250 ms gives 1 s and 250000
// µs.
timeval timeValue(std::chrono::milliseconds limit) {
    auto count = limit.count();
    return {static_cast<time_t>(count / 1000), static_cast<suseconds_t>(count % 1000 * 1000)};
}

void reportUnreachable(const std::string& path) {
    ClientOutput::err("Cannot reach Wend Moor. Is the app running?\n");
    ClientOutput::err("  (socket: " + path + ")\n");
}

} // namespace

std::optional<ClientConnection> ClientConnection::open(std::chrono::milliseconds limit) {
    const std::string path = CLISocket::path();
    if (!fitsSocketAddress(path)) {
        ClientOutput::err("socket path too long\n");
        return std::nullopt;
    }
    // SOCK_CLOEXEC keeps the socket out of any program this process later executes.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ClientOutput::err(std::string("socket(): ") + std::strerror(errno) + "\n");
        return std::nullopt;
    }
    // Owned from here on, so each failing return below closes the descriptor through the
    // destructor.
    ClientConnection connection(fd);
    // Bounds connect() too: a full listen queue of a frozen application
    // would otherwise hold it for ever.
    timeval sendLimit = timeValue(limit);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    // Zero-filled first, so the bytes after the copied path end it; the copy itself carries no
    // terminator.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        reportUnreachable(path);
        return std::nullopt;
    }
    return connection;
}

ClientConnection::ClientConnection(ClientConnection&& other) noexcept
    : fd_(other.fd_), splitter_(std::move(other.splitter_)), lines_(std::move(other.lines_)),
      watchOutput_(other.watchOutput_), outputGone_(other.outputGone_),
      readTimedOut_(other.readTimedOut_), readDeadline_(other.readDeadline_) {
    // Only one object may close the descriptor; the destructor skips -1.
    other.fd_ = -1;
}

ClientConnection::~ClientConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

// With SO_RCVTIMEO, a read that waits longer fails, and readLine treats that like the end of the
// stream.
void ClientConnection::setReceiveTimeout(std::chrono::milliseconds limit) {
    timeval timeout = timeValue(limit);
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

bool ClientConnection::writeLine(const CLIRequest& request) {
    return sendAll(fd_, encodeLine(request));
}

bool ClientConnection::waitForData() {
    // With neither bound set, the blocking read itself does the waiting, limited only by the
    // receive time-out.
    if (!watchOutput_ && !readDeadline_)
        return true;
    for (;;) {
        int timeout = -1;
        if (readDeadline_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *readDeadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                readTimedOut_ = true;
                return false;
            }
            // Each poll waits at most 60 s and the loop recomputes what is left: 150 s left polls
            // for 60, 60, then 30.
            timeout = static_cast<int>(std::min<long long>(left.count(), 60000));
        }
        // A negative descriptor is left out of the poll.
        pollfd fds[2] = {{fd_, POLLIN, 0}, {watchOutput_ ? STDOUT_FILENO : -1, 0, 0}};
        int rc = ::poll(fds, 2, timeout);
        if (rc == 0 || (rc < 0 && errno == EINTR))
            continue;
        // POLLERR, POLLHUP and POLLNVAL are reported for standard output even though no events
        // were asked for, and they win over ready socket data.
        if (rc > 0 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            outputGone_ = true;
            return false;
        }
        // Data, end of stream or a socket error: the read below tells which.
        return true;
    }
}

std::optional<std::string> ClientConnection::readLine() {
    char buffer[kReadChunkSize];
    // Queued lines come first; a chunk holding several line feeds fills the queue for later calls.
    while (lines_.empty()) {
        if (!waitForData())
            return std::nullopt;
        ssize_t n = ::read(fd_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of stream, and a negative count means an error or the receive time-out.
        // The unfinished last line comes back once, because takePending empties the splitter.
        if (n < 1) {
            if (splitter_.pending().empty())
                return std::nullopt;
            return splitter_.takePending();
        }
        for (auto& line : splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(n))))
            lines_.push_back(std::move(line));
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

std::optional<CLIResponse> sendOne(const CLIRequest& request, std::chrono::milliseconds limit) {
    auto connection = ClientConnection::open(limit);
    if (!connection)
        return std::nullopt;
    // A fresh connection has no read deadline and no output watch, so this time-out alone bounds
    // the read.
    connection->setReceiveTimeout(limit);
    // The reply is read even when the write failed: an application that
    // refuses the connection writes why before it closes.
    (void)connection->writeLine(request);
    // Bytes that are not UTF-8 or not a reply decode to nothing, like silence.
    if (auto line = connection->readLine())
        if (auto response = decodeResponse(*line))
            return response;
    // Also reached when nothing arrived before the time-out or the end of the stream.
    return CLIResponse::failure(kNoResponseMessage);
}

int fail(const CLIResponse& response) {
    // A reply without a message prints "error: unknown".
    ClientOutput::err("error: " + response.error.value_or("unknown") + "\n");
    return 1;
}

} // namespace wm
