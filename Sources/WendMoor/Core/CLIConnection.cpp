#include "CLIConnection.hpp"

#include "DetachedThread.hpp"

#include <CLISocket.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wm {

CLIConnection::CLIConnection(int fd, std::chrono::milliseconds sendTimeout)
    : fd_(fd), sendTimeout_(sendTimeout) {
    auto count = sendTimeout.count();
    if (count <= 0)
        return;
    timeval limit{static_cast<time_t>(count / 1000), static_cast<suseconds_t>(count % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

/*
 * Each wait of a blocking send for buffer space lasts at most the send
 * time-out, so a send returns short only when interrupted or when the peer
 * read nothing for that long. The latter ends the line at once: waiting once
 * more would let a silent peer hold the connection for twice the time-out.
 * A patient writer (a watcher's) waits again instead, until the connection is
 * dropped, whose shutdown wakes a blocked send at once.
 */
bool CLIConnection::write(std::string_view line, bool patient) {
    while (!line.empty()) {
        auto start = std::chrono::steady_clock::now();
        ssize_t n = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && patient && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (isDropped())
                return false;
            continue;
        }
        if (n < 1)
            return false;
        line.remove_prefix(static_cast<std::size_t>(n));
        bool stalled =
            sendTimeout_.count() > 0 && std::chrono::steady_clock::now() - start >= sendTimeout_;
        if (!line.empty() && stalled && !patient)
            return false;
    }
    return true;
}

bool CLIConnection::isDropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool CLIConnection::peerClosed() const {
    pollfd entry{fd_, 0, 0};
    int ready;
    while ((ready = ::poll(&entry, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL));
}

CLIConnection::~CLIConnection() {
    ::close(fd_);
}

void CLIConnection::reply(const std::string& line, bool last) {
    std::unique_lock lock(mutex_);
    if (!watching_) {
        lock.unlock();
        if (!write(line))
            drop();
        return;
    }
    enqueueLocked(std::make_shared<const std::string>(line));
    if (last)
        ending_ = true;
    lock.unlock();
    wake_.notify_one();
}

void CLIConnection::replyAtOnce(const std::string& line) {
    (void)::send(fd_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool CLIConnection::beginWatching(Line first) {
    {
        std::lock_guard lock(mutex_);
        if (watching_) {
            enqueueLocked(std::move(first));
            wake_.notify_one();
            return true;
        }
    }
    // The writer holds the connection until its queue is done; it waits for
    // the first line. Without it the connection stays as it was.
    if (!startDetached([self = shared_from_this()] { self->writerLoop(); }))
        return false;
    {
        std::lock_guard lock(mutex_);
        watching_ = true;
        enqueueLocked(std::move(first));
    }
    wake_.notify_one();
    return true;
}

bool CLIConnection::post(const Line& line) {
    bool taken;
    {
        std::lock_guard lock(mutex_);
        taken = enqueueLocked(line, true);
    }
    if (!taken)
        return false;
    wake_.notify_one();
    return true;
}

// Adds a line unless the connection has ended; an event takes the place of
// an event still waiting at the end of the queue. A peer whose unread lines
// pass the bound is dropped instead.
bool CLIConnection::enqueueLocked(Line line, bool event) {
    if (ending_ || dropped_)
        return false;
    if (event && !queue_.empty() && queue_.back().event) {
        queuedBytes_ -= queue_.back().line->size();
        queue_.pop_back();
    }
    if (queuedBytes_ + line->size() > kMaxQueuedBytes) {
        dropped_ = true;
        queue_.clear();
        queuedBytes_ = 0;
        ::shutdown(fd_, SHUT_RDWR);
        wake_.notify_one();
        return false;
    }
    queuedBytes_ += line->size();
    queue_.push_back({std::move(line), event});
    return true;
}

void CLIConnection::drop() {
    {
        std::lock_guard lock(mutex_);
        dropped_ = true;
        queue_.clear();
        queuedBytes_ = 0;
    }
    ::shutdown(fd_, SHUT_RDWR);
    wake_.notify_one();
}

void CLIConnection::finish() {
    {
        std::lock_guard lock(mutex_);
        if (watching_) {
            ending_ = true;
            wake_.notify_one();
            return;
        }
    }
    drop();
}

void CLIConnection::stopReading() {
    bool watching;
    {
        std::lock_guard lock(mutex_);
        watching = watching_;
    }
    if (watching)
        drop();
    else
        ::shutdown(fd_, SHUT_RD);
}

void CLIConnection::writerLoop() {
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return dropped_ || ending_ || !queue_.empty(); });
        if (dropped_ || queue_.empty())
            return;
        Line line = std::move(queue_.front().line);
        queue_.pop_front();
        queuedBytes_ -= line->size();
        lock.unlock();
        // A line left half-written would spoil every later one: end instead.
        if (!write(*line, true))
            return drop();
    }
}

} // namespace wm
