#include "AtomicFile.hpp"

#include <CLISocket.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace wm::AtomicFile {

namespace {

constexpr std::size_t kTemporarySuffixLength = 6; // mkostemp's "XXXXXX"

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

const char* kindName(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

std::string notRegularError(const std::string& path, mode_t mode) {
    return path + " is " + kindName(mode) + ", not a regular file";
}

bool readAll(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// "<base>.XXXXXX" with mkostemp's letters and digits.
bool isTemporaryName(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + 1 + kTemporarySuffixLength || !name.starts_with(base) ||
        name[base.size()] != '.')
        return false;
    auto suffix = name.substr(base.size() + 1);
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Removes one leftover when it is still the same regular file of ours and
// no write holds its lock.
void removeLeftover(int folderFD, const std::string& name) {
    struct stat seen {};
    if (::fstatat(folderFD, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid())
        return;
    int fd = ::openat(folderFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlinkat(folderFD, name.c_str(), 0);
    ::close(fd);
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
    // Held until the descriptor closes, after the rename.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // Exactly 0600 whatever the umask.
    check(::fchmod(fd, 0600) == 0, "cannot set the mode of " + temp);
    check(ok && writeAll(fd, bytes), "cannot write " + temp);
    check(ok && ::fsync(fd) == 0, "cannot sync " + temp);
    check(ok && ::rename(temp.c_str(), target.c_str()) == 0, "cannot replace " + target);
    if (!ok)
        ::unlink(temp.c_str());
    ::close(fd);
    return ok;
}

ReadResult readRegular(const std::string& path, std::string& bytes, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadResult::missing;
        error = systemError("cannot open " + path);
        return ReadResult::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = notRegularError(path, info.st_mode);
        return ReadResult::notRegular;
    }
    // Without blocking, in case something else took the file's place since.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot open " + path);
        return errno == ENOENT ? ReadResult::missing : ReadResult::failed;
    }
    ReadResult result = ReadResult::read;
    if (::fstat(fd, &info) != 0) {
        error = systemError("cannot inspect " + path);
        result = ReadResult::failed;
    } else if (!S_ISREG(info.st_mode)) {
        error = notRegularError(path, info.st_mode);
        result = ReadResult::notRegular;
    } else if (!readAll(fd, bytes)) {
        error = systemError("cannot read " + path);
        result = ReadResult::failed;
    }
    ::close(fd);
    return result;
}

bool read(const std::string& path, std::string& bytes) {
    std::string ignored;
    return readRegular(path, bytes, ignored) == ReadResult::read;
}

void removeLeftovers(const std::string& target) {
    std::filesystem::path path(target);
    const std::string base = path.filename().string();
    DIR* folder = ::opendir(path.parent_path().c_str());
    if (!folder)
        return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(folder))
        if (isTemporaryName(entry->d_name, base))
            names.emplace_back(entry->d_name);
    for (const auto& name : names)
        removeLeftover(::dirfd(folder), name);
    ::closedir(folder);
}

} // namespace wm::AtomicFile
