/*
 * Runs the socket server's accept side. `start` spawns one thread that opens the listening socket
 * and loops on `accept4`, handing descriptors of the same user to `admit_` and closing the rest.
 * `stopping_` and `listenFD_` are shared with `stop` under `mutex_`. `stop` sets the flag, shuts
 * the socket down and wakes any pause, then joins the thread, and only after that closes the
 * descriptor. Accept errors that pass lead to a 100 ms pause and another try; any other error, or
 * a failure to open, tells `problem_` and ends the thread.
 */
#include "CLIListener.hpp"

#include "AppFolder.hpp"

#include <CLISocket.hpp>
#include <DiagnosticLog.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace wm {

namespace {

void logLine(const std::string& message) {
    wm::logLine("CLIServer", message);
}

std::string errorText(int error) {
    return std::strerror(error);
}

// accept() errors that pass: the loop waits a moment and goes on.
bool isPassingAcceptError(int error) {
    // For these errors a later `accept` can succeed, so the loop pauses instead of giving up.
    return error == EMFILE || error == ENFILE || error == ECONNABORTED || error == ENOBUFS ||
           error == ENOMEM || error == EPROTO || error == EPERM;
}

// The peer runs as our own user.
bool peerIsOwner(int fd) {
    // `SO_PEERCRED` gives the credentials of the peer process. If they cannot be read, the
    // connection is refused.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

} // namespace

CLIListener::CLIListener(Admit admit, Problem problem)
    : admit_(std::move(admit)), problem_(std::move(problem)) {}

CLIListener::~CLIListener() {
    stop();
}

void CLIListener::start() {
    try {
        // `std::thread` throws when no thread can be created. Nothing then listens, and `stop`
        // finds the thread not joinable.
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        logLine("could not start the listener thread");
        problem_("could not start the listener thread");
    }
}

void CLIListener::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutting the listening socket down makes a blocked `accept4` return, so the loop sees
        // `stopping_`.
        if (listenFD_ >= 0)
            ::shutdown(listenFD_, SHUT_RDWR);
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // This is closed only after the join, so the accept thread never uses a closed descriptor
    // number that may already be reused.
    if (listenFD_ >= 0)
        ::close(listenFD_);
    listenFD_ = -1;
}

void CLIListener::run() {
    std::string path = CLISocket::path();
    std::string failure;
    int fd = openListener(path, failure);
    if (fd < 0) {
        problem_(failure);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // `stop` may have run while the socket was being opened. It could not shut down a
        // descriptor it never saw, so the descriptor is closed here instead.
        if (stopping_)
            return void(::close(fd));
        listenFD_ = fd;
    }
    logLine("listening on " + path);
    acceptLoop();
}

// Prepares the socket file and listens; -1 after a failure, logged and
// told in `failure`.
int CLIListener::openListener(const std::string& path, std::string& failure) {
    auto fail = [&](const std::string& why) {
        failure = why;
        logLine(why);
        return -1;
    };
    std::string folderError;
    if (!AppFolder::prepare(folderError))
        return fail("cannot use the socket's folder: " + folderError);
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket() failed: " + errorText(errno));
    // The length is checked before the path is copied into the fixed-size `sun_path`.
    if (!fitsSocketAddress(path)) {
        ::close(fd);
        return fail("socket path too long: " + path);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The address length counts the path and its terminating zero.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    const char* step = nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        step = "bind() failed: ";
    else if (::chmod(path.c_str(), 0600) != 0)
        step = "chmod() failed: ";
    else if (::listen(fd, 8) != 0)
        step = "listen() failed: ";
    if (step) {
        // `errno` is read before `close`, which may change it.
        std::string why = step + errorText(errno);
        ::close(fd);
        return fail(why);
    }
    return fd;
}

void CLIListener::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
        // `errno` is saved at once, because the locking below may overwrite it.
        int error = errno;
        {
            std::lock_guard lock(mutex_);
            // A connection accepted after `stop` began is closed, not admitted.
            if (stopping_) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
        }
        if (fd >= 0) {
            if (failing_)
                logLine("accepting again");
            failing_ = false;
            if (peerIsOwner(fd)) {
                // From here on, `admit_` owns the descriptor and closes it.
                admit_(fd);
            } else {
                logLine("refused a connection from another user");
                ::close(fd);
            }
            continue;
        }
        if (error == EINTR)
            continue;
        // While descriptors run short, accept() fails every time it is
        // tried: one line tells of the whole episode.
        bool passing = isPassingAcceptError(error);
        // For example, a run of `EMFILE` logs only its first failure, and the next success logs
        // "accepting again". An error that does not pass is always logged.
        if (!failing_ || !passing)
            logLine("accept() failed: " + errorText(error));
        failing_ = true;
        if (!passing) {
            problem_("accept() failed: " + errorText(error) + "; no new connection is taken");
            return;
        }
        if (!pauseAccepting())
            return;
    }
}

// Waits a moment after a passing accept() error; false when stopping.
bool CLIListener::pauseAccepting() {
    std::unique_lock lock(mutex_);
    // The predicate is true once `stop` has set `stopping_` and notified, so the pause ends early
    // and returns false.
    return !wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
}

} // namespace wm
