#include "AtomicFile.hpp"

#include <CLISocket.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace wm::AtomicFile {

namespace {

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

bool write(const std::string& target, std::string_view bytes, std::string& error) {
    std::string temp = target + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot create a temporary file in " +
                            std::filesystem::path(target).parent_path().string());
        return false;
    }
    bool ok = true;
    auto check = [&](bool succeeded, const std::string& what) {
        if (ok && !succeeded) {
            ok = false;
            error = systemError(what);
        }
    };
    // Exactly 0600 whatever the umask.
    check(::fchmod(fd, 0600) == 0, "cannot set the mode of " + temp);
    check(ok && writeAll(fd, bytes), "cannot write " + temp);
    check(ok && ::fsync(fd) == 0, "cannot sync " + temp);
    check(::close(fd) == 0, "cannot close " + temp);
    check(ok && ::rename(temp.c_str(), target.c_str()) == 0, "cannot replace " + target);
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool read(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

} // namespace wm::AtomicFile
