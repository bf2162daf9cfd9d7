/*
 * Takes the single-instance lock by opening or creating the lock file and trying a non-blocking
 * exclusive flock. On success it writes this process's pid into the file and keeps the descriptor
 * open, so the lock lasts as long as the object. When another process holds the lock, it reads the
 * holder's pid from the file, waiting briefly for it to be written, then closes the descriptor.
 * Any other failure leaves the state unavailable with a message.
 */
#include "InstanceLock.hpp"

#include "AppFolder.hpp"

#include <CLISocket.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

namespace wm {

namespace {

// The holder writes its pid right after taking the lock; a reader that comes
// in between waits this long for it.
constexpr auto kPidWait = std::chrono::milliseconds(500);

// Reads at most 31 bytes from the file's start and accepts only a positive decimal pid followed by
// nothing or a newline: "4312\n" gives 4312, while "12x" or "-5" give nothing.
std::optional<pid_t> pidIn(int fd) {
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return std::nullopt;
    pid_t pid = 0;
    const char* end = text + n;
    auto [stop, error] = std::from_chars(text, end, pid);
    if (error != std::errc() || stop == text || pid <= 0 || (stop != end && *stop != '\n'))
        return std::nullopt;
    return pid;
}

// Truncates first so that a shorter pid leaves no digits of an older, longer one; a failed write
// is ignored.
void writePid(int fd) {
    std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, text.data(), text.size(), 0);
}

} // namespace

std::string InstanceLock::path() {
    return appSupportDirectory() + "/lock";
}

InstanceLock InstanceLock::acquire() {
    InstanceLock lock;
    std::string folderError;
    if (!AppFolder::prepare(folderError)) {
        lock.error_ = folderError;
        return lock;
    }
    const std::string file = path();
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | flags, 0600);
    // A lock file left by another user (a run under sudo) still locks when
    // it can be read; it then names no pid.
    if (fd < 0 && errno == EACCES)
        fd = ::open(file.c_str(), O_RDONLY | flags);
    if (fd < 0) {
        lock.error_ = "cannot open " + file + ": " + std::strerror(errno);
        return lock;
    }
    int result;
    // Retries only when a signal interrupts the call.
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0) {
        writePid(fd);
        lock.fd_ = fd;
        lock.state_ = State::held;
        return lock;
    }
    // EWOULDBLOCK alone means another process holds the lock.
    if (errno != EWOULDBLOCK) {
        lock.error_ = "cannot lock " + file + ": " + std::strerror(errno);
        ::close(fd);
        return lock;
    }
    lock.state_ = State::heldByOther;
    auto deadline = std::chrono::steady_clock::now() + kPidWait;
    while (!(lock.holder_ = pidIn(fd)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(fd);
    return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_), fd_(other.fd_), holder_(other.holder_),
      error_(std::move(other.error_)) {
    // The moved-from object must not close a descriptor it no longer owns.
    other.fd_ = -1;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string InstanceLock::runningMessage() const {
    if (!holder_)
        return "WendMoor is already running";
    return "WendMoor is already running (pid " + std::to_string(*holder_) + ")";
}

} // namespace wm
