#include "ClientOutput.hpp"

#include <cerrno>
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

} // namespace wm::ClientOutput
