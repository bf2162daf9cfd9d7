/*
 * Works out where the client link goes and makes or removes it, either with the caller's own
 * rights or through a privileged runner started with posix_spawn. Path helpers such as
 * absolutePath, parentFolder, realPath and linkDestination build and inspect the target.
 * linkDirectly creates any missing folders and the link itself. privilegedInstallArguments and
 * privilegedRemoveArguments build argument lists that runPrivileged hands to spawnRunner before
 * waiting for the runner's exit status. The install folder and the runner come from environment
 * variables read at each call.
 */
#include "CLILink.hpp"

#include "ArgumentVector.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wm::CLILink {

namespace {

// The privileged shell line; the paths arrive as $1..$3, never inside it.
constexpr const char* kInstallScript = "mkdir -p -- \"$1\" && ln -sfT -- \"$2\" \"$3\"";

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so WENDMOOR_INSTALL_DIR= falls back to the default.
    return value && *value ? value : fallback;
}

pid_t spawnRunner(const std::string& runner, char* const argv[], char* const envp[],
                  RunnerInput input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With Inherited, no action is added, so the runner reads the caller's standard input.
    if (input == RunnerInput::Null)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The client ignores SIGPIPE for itself; the runner gets the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the default set above is not applied, and a SIGPIPE the caller ignores
    // would stay ignored in the runner.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, runner.c_str(), &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number rather than setting errno; any non-zero result means
    // there is no child to wait for.
    return rc == 0 ? pid : -1;
}

// Follows links: a link whose destination is gone does not count.
bool destinationExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::string installDirectory() {
    return environmentOr("WENDMOOR_INSTALL_DIR", kDefaultInstallDirectory);
}

std::string installTarget(const std::string& folder) {
    return absolutePath(folder + "/" + kClientName);
}

std::string installTarget() {
    return installTarget(installDirectory());
}

std::string absolutePath(const std::string& path) {
    std::string result = path;
    if (result.empty() || result.front() != '/') {
        char folder[PATH_MAX];
        // If the working folder cannot be read, base is empty and the path is taken from the root:
        // "bin" becomes "/bin".
        const std::string base = ::getcwd(folder, sizeof(folder)) ? folder : "";
        // A slash is inserted only when base lacks one. At the root getcwd gives "/", so "x"
        // becomes "/x", not "//x".
        result = base + (base.empty() || base.back() != '/' ? "/" : "") + result;
    }
    // The loop stops at one byte so "/" stays "/"; "/usr/local/bin//" becomes "/usr/local/bin".
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // "/wend-moor" and "wend-moor" both give "/", and "/usr/local/bin/wend-moor" gives
    // "/usr/local/bin".
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool entryExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool isDirectoryEntry(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> linkDestination(const std::string& path) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // A result that fills the whole buffer may have been cut short, so it is treated as unreadable
    // rather than returned truncated.
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

bool linksTo(const std::string& path, const std::string& destination) {
    const auto stored = linkDestination(path);
    return stored && *stored == destination;
}

std::optional<std::string> ownExecutable() {
    // /proc/self/exe is a link to the running executable; realpath resolves it along with any
    // links on its path.
    return realPath("/proc/self/exe");
}

std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

bool isTheFileItself(const std::string& path, const std::string& source) {
    struct stat entry, program;
    // lstat keeps a symbolic link at path from matching. Device and inode together identify the
    // same file through a hard link or a linked folder.
    return ::lstat(path.c_str(), &entry) == 0 && !S_ISLNK(entry.st_mode) &&
           ::stat(source.c_str(), &program) == 0 && entry.st_dev == program.st_dev &&
           entry.st_ino == program.st_ino;
}

bool makeFolders(const std::string& path) {
    // Each prefix ending before a slash is created in turn, then the whole path: "/a/b" tries "/a"
    // and then "/a/b".
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        const std::string prefix = path.substr(0, end);
        // EEXIST is accepted even when the entry is a file; the final stat catches that case by
        // requiring a folder.
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool linkDirectly(const std::string& source, const std::string& target, bool keepDanglingLink) {
    const std::string folder = parentFolder(target);
    // destinationExists follows links, so a folder reached through a link counts as present.
    if (!destinationExists(folder) && !makeFolders(folder))
        return false;
    // unlink never removes a folder; an entry it could not remove makes
    // symlink fail, which is the answer.
    if (keepDanglingLink ? destinationExists(target) : entryExists(target))
        (void)::unlink(target.c_str());
    // symlink fails when an entry remains at target, such as a folder or a dangling link that was
    // kept.
    return ::symlink(source.c_str(), target.c_str()) == 0;
}

std::vector<std::string> privilegedInstallArguments(const std::string& folder,
                                                    const std::string& source,
                                                    const std::string& target) {
    // The "sh" entry becomes the script's $0, so folder, source and target arrive as $1, $2 and
    // $3.
    return {"/bin/sh", "-c", kInstallScript, "sh", folder, source, target};
}

std::vector<std::string> privilegedRemoveArguments(const std::string& target) {
    // "--" stops rm from reading a target that begins with "-" as an option.
    return {"/bin/rm", "-f", "--", target};
}

std::string privilegedRunner() {
    return environmentOr("WENDMOOR_PRIVILEGED_RUNNER", kDefaultPrivilegedRunner);
}

bool runPrivileged(const std::vector<std::string>& arguments, RunnerInput input) {
    // environmentEntries reads environ, so this overload belongs on the main thread.
    return runPrivileged(privilegedRunner(), arguments, environmentEntries(), input);
}

bool runPrivileged(const std::string& runner, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, RunnerInput input) {
    // The runner's own path becomes argv[0], and the pointers stay valid because the strings they
    // point into outlive the spawn and the wait.
    auto argv = argumentVector(runner, arguments);
    auto envp = argumentVector(environment);
    const pid_t pid = spawnRunner(runner, argv.data(), envp.data(), input);
    if (pid < 0)
        return false;
    int status = 0;
    // Waits cut short by a signal are retried. Any other error leaves the exit status unknown and
    // counts as failure.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    // A runner killed by a signal, or exiting with any non-zero status, is a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace wm::CLILink
