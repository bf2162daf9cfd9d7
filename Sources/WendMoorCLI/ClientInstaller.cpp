#include "ClientInstaller.hpp"

#include "ClientOutput.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wm::ClientInstaller {

namespace {

std::string gArgumentZero;

// The shell line run as administrator; the paths arrive as $1..$3, never as
// part of the line itself.
constexpr const char* kInstallScript = "mkdir -p -- \"$1\" && ln -sfT -- \"$2\" \"$3\"";

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

bool entryExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Follows links: a link whose destination is gone does not count.
bool destinationExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry at `path` is the file `source` itself (a copy or hard link placed
// there, not a symbolic link): replacing it by a link would delete the program.
bool isTheFileItself(const std::string& path, const std::string& source) {
    struct stat entry, program;
    return ::lstat(path.c_str(), &entry) == 0 && !S_ISLNK(entry.st_mode) &&
           ::stat(source.c_str(), &program) == 0 && entry.st_dev == program.st_dev &&
           entry.st_ino == program.st_ino;
}

bool isLinkTo(const std::string& path, const std::string& destination) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof(buffer));
    return n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == destination;
}

// mkdir -p: every missing folder on the way, with default attributes.
bool makeFolders(const std::string& path) {
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        const std::string prefix = path.substr(0, end);
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string firstPathArgument(const CommandArguments& rest) {
    for (const auto& argument : rest)
        if (argument.rfind("--", 0) != 0)
            return argument;
    return installTarget();
}

int installThroughRunner(const std::string& source, const std::string& target) {
    ClientOutput::out("Need administrator privileges to install at " + target + ".\n");
    if (!runPrivileged({"/bin/sh", "-c", kInstallScript, "sh", parentFolder(target), source,
                        target})) {
        ClientOutput::err("install failed\n");
        return 1;
    }
    ClientOutput::out("Installed: " + target + " -> " + source + "\n");
    return 0;
}

} // namespace

void setArgumentZero(const char* argumentZero) { gArgumentZero = argumentZero ? argumentZero : ""; }

std::string installTarget() {
    return absolutePath(environmentOr("WENDMOOR_INSTALL_DIR", kDefaultInstallDirectory) +
                        "/wend-moor");
}

std::string ourBundledPath() {
    char executable[PATH_MAX + 1] = {};
    ssize_t n = ::readlink("/proc/self/exe", executable, PATH_MAX);
    if (n > 0) {
        char resolved[PATH_MAX];
        if (::realpath(executable, resolved))
            return resolved;
    }
    return gArgumentZero;
}

std::string absolutePath(const std::string& path) {
    std::string result = path;
    if (result.empty() || result.front() != '/') {
        char folder[PATH_MAX];
        const std::string base = ::getcwd(folder, sizeof(folder)) ? folder : "";
        result = base + (base.empty() || base.back() != '/' ? "/" : "") + result;
    }
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool tryInstallDirect(const std::string& source, const std::string& target, bool force) {
    const std::string parent = parentFolder(target);
    if (!destinationExists(parent) && !makeFolders(parent))
        return false;
    // unlink never removes a directory, so a folder at the target survives.
    if (entryExists(target) && !force)
        (void)::unlink(target.c_str());
    if (destinationExists(target))
        (void)::unlink(target.c_str());
    return ::symlink(source.c_str(), target.c_str()) == 0;
}

bool runPrivileged(const std::vector<std::string>& arguments) {
    const std::string runner =
        environmentOr("WENDMOOR_PRIVILEGED_RUNNER", kDefaultPrivilegedRunner);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(runner.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The client ignores SIGPIPE for itself; the runner gets the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, runner.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int cmdInstall(const CommandArguments& rest) {
    const std::string target = absolutePath(firstPathArgument(rest));
    const bool force = std::find(rest.begin(), rest.end(), "--force") != rest.end();
    const std::string source = ourBundledPath();
    if (isLinkTo(target, source) || isTheFileItself(target, source)) {
        ClientOutput::out("Already installed at " + target + "\n");
        return 0;
    }
    // A folder at the target would never become the link; asking for a
    // password could not change that.
    if (isDirectory(target)) {
        ClientOutput::err("install failed\n");
        return 1;
    }
    if (tryInstallDirect(source, target, force)) {
        ClientOutput::out("Installed: " + target + " -> " + source + "\n");
        return 0;
    }
    return installThroughRunner(source, target);
}

int cmdUninstall(const CommandArguments&) {
    const std::string target = installTarget();
    if (!destinationExists(target)) {
        ClientOutput::out("Not installed at " + target + "\n");
        return 0;
    }
    // A folder at the target is never removed, by either route.
    if (isDirectory(target)) {
        ClientOutput::err(std::string("uninstall failed: ") + std::strerror(EISDIR) + "\n");
        return 1;
    }
    if (::unlink(target.c_str()) == 0) {
        ClientOutput::out("Removed " + target + "\n");
        return 0;
    }
    const std::string reason = std::strerror(errno);
    if (!runPrivileged({"/bin/rm", "-f", "--", target})) {
        ClientOutput::err("uninstall failed: " + reason + "\n");
        return 1;
    }
    ClientOutput::out("Removed " + target + "\n");
    return 0;
}

} // namespace wm::ClientInstaller
