#include "AtomicFile.hpp"

#include <CLISocket.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace wm::AtomicFile {

namespace {

constexpr std::size_t kTemporarySuffixLength = 6; // mkostemp's "XXXXXX"
constexpr std::string_view kTemporaryTag = ".tmp-";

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

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// What the link at `path` holds; "?" when it cannot be read.
std::string linkText(const std::string& path) {
    std::error_code error;
    auto text = std::filesystem::read_symlink(path, error);
    return error ? std::string("?") : text.string();
}

// "<path>", or "<path> (a link to <where>)" for a link.
std::string named(const std::string& path) {
    return isLink(path) ? path + " (a link to " + linkText(path) + ")" : path;
}

std::string notRegularError(const std::string& path, mode_t mode) {
    return named(path) + " is " + kindName(mode) + ", not a regular file";
}

// A link whose file cannot be reached or read, with the system's reason.
std::string brokenLinkError(const std::string& path, int error) {
    return path + " is a link to " + linkText(path) +
           ", which cannot be reached: " + std::strerror(error);
}

// The error number of reaching and opening `path` for reading (EIO when
// both work now).
int whyUnreadable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return EIO;
}

// The file a write to `target` replaces: `target` itself, or the regular
// file its link leads to. False with `error` for a link that leads nowhere
// or to anything else, which is then left as it is.
bool destinationOf(const std::string& target, std::string& destination, std::string& error) {
    if (!isLink(target)) {
        destination = target;
        return true;
    }
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (!resolved) {
        error = brokenLinkError(target, errno);
        return false;
    }
    destination = resolved;
    std::free(resolved);
    struct stat info {};
    if (::stat(destination.c_str(), &info) != 0) {
        error = brokenLinkError(target, errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = notRegularError(target, info.st_mode);
        return false;
    }
    return true;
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

// Reads a regular file whole without ever blocking; links are followed.
ReadResult readFile(const std::string& path, std::string& bytes, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadResult::missing;
        error = systemError("cannot open " + named(path));
        return ReadResult::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = notRegularError(path, info.st_mode);
        return ReadResult::notRegular;
    }
    // Without blocking, in case something else took the file's place since.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot open " + named(path));
        return errno == ENOENT ? ReadResult::missing : ReadResult::failed;
    }
    ReadResult result = ReadResult::read;
    if (::fstat(fd, &info) != 0) {
        error = systemError("cannot inspect " + named(path));
        result = ReadResult::failed;
    } else if (!S_ISREG(info.st_mode)) {
        error = notRegularError(path, info.st_mode);
        result = ReadResult::notRegular;
    } else if (!readAll(fd, bytes)) {
        error = systemError("cannot read " + named(path));
        result = ReadResult::failed;
    }
    ::close(fd);
    return result;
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

// Removes the leftovers of writes to `target` in its own folder.
void removeLeftoversBeside(const std::string& target) {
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

} // namespace

bool isTemporaryName(std::string_view entry, std::string_view name) {
    if (entry.size() != 1 + name.size() + kTemporaryTag.size() + kTemporarySuffixLength ||
        entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry.substr(1 + name.size(), kTemporaryTag.size()) != kTemporaryTag)
        return false;
    auto suffix = entry.substr(entry.size() - kTemporarySuffixLength);
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool write(const std::string& target, std::string_view bytes, std::string& error) {
    std::string destination;
    if (!destinationOf(target, destination, error))
        return false;
    std::filesystem::path path(destination);
    std::string temp = (path.parent_path() / ("." + path.filename().string())).string() +
                       std::string(kTemporaryTag) + "XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot create a temporary file in " + path.parent_path().string());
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
    check(ok && ::rename(temp.c_str(), destination.c_str()) == 0, "cannot replace " + destination);
    if (!ok)
        ::unlink(temp.c_str());
    ::close(fd);
    return ok;
}

ReadResult readRegular(const std::string& path, std::string& bytes, std::string& error) {
    ReadResult result = readFile(path, bytes, error);
    // A link is never taken for "no file", nor moved aside: what it leads to
    // may only be out of reach for now (a drive not mounted yet).
    if ((result == ReadResult::missing || result == ReadResult::failed) && isLink(path)) {
        error = brokenLinkError(path, whyUnreadable(path));
        bytes.clear();
        return ReadResult::brokenLink;
    }
    return result;
}

bool read(const std::string& path, std::string& bytes) {
    std::string ignored;
    return readRegular(path, bytes, ignored) == ReadResult::read;
}

void removeLeftovers(const std::string& target) {
    removeLeftoversBeside(target);
    std::string destination, ignored;
    if (isLink(target) && destinationOf(target, destination, ignored))
        removeLeftoversBeside(destination);
}

} // namespace wm::AtomicFile
