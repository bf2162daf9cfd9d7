/*
 * Builds the per-user socket path from the home folder and provides loops that push a whole buffer
 * through a socket or descriptor. homeDirectory feeds appSupportDirectory, which CLISocket::path
 * extends. fitsSocketAddress checks such a path against the address field. sendAll and writeAll
 * keep going until every byte is out or a call fails.
 */
#include "CLISocket.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wm {

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    // This is the last resort when HOME is unset or empty and no passwd entry or home field is
    // found.
    return "/";
}

std::string appSupportDirectory() {
    return homeDirectory() + "/.wend-moor";
}

std::string CLISocket::path() {
    return appSupportDirectory() + "/socket";
}

bool fitsSocketAddress(const std::string& path) {
    // A 103-byte path needs 104 bytes with its zero and fits; a 104-byte path does not.
    return path.size() + 1 <= kSocketPathCapacity;
}

bool sendAll(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A send that moves zero bytes also counts as failure, so the loop cannot spin without
        // progress.
        if (n < 1)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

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

} // namespace wm
