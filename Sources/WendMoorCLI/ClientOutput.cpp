#include "ClientOutput.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace wm::ClientOutput {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool out(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }

void err(std::string_view bytes) { (void)writeAll(STDERR_FILENO, bytes); }

bool outputClosed() {
    // Asking for no events still reports errors and hang-ups: a pipe whose
    // reader has gone shows POLLERR, a closed descriptor POLLNVAL.
    pollfd p{STDOUT_FILENO, 0, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

} // namespace wm::ClientOutput
