// Where the `wend-moor` link lives and how it is made or removed with
// administrator rights: the rules the application and the client share.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wm::CLILink {

// The link's file name inside the install folder.
inline constexpr const char* kClientName = "wend-moor";
// Folder of the link; WENDMOOR_INSTALL_DIR replaces it when set.
inline constexpr const char* kDefaultInstallDirectory = "/usr/local/bin";
// Runs the privileged steps; WENDMOOR_PRIVILEGED_RUNNER replaces it when set.
inline constexpr const char* kDefaultPrivilegedRunner = "/usr/bin/pkexec";

// The install folder: WENDMOOR_INSTALL_DIR when set and not empty, else the
// default; read at every call.
std::string installDirectory();

// "<folder>/wend-moor", made absolute.
std::string installTarget(const std::string& folder);

// installTarget(installDirectory()).
std::string installTarget();

// The path made absolute against the working folder, trailing slashes dropped.
std::string absolutePath(const std::string& path);

// The path without its last component ("/" for a top-level entry).
std::string parentFolder(const std::string& path);

// Any entry at the path, a dangling link included (links are not followed).
bool entryExists(const std::string& path);

// A folder itself at the path, not a link to one.
bool isDirectoryEntry(const std::string& path);

// The stored destination of a symbolic link, unresolved; none when the entry
// is missing or is not a link.
std::optional<std::string> linkDestination(const std::string& path);

// The entry at `path` is a symbolic link storing exactly `destination`.
bool linksTo(const std::string& path, const std::string& destination);

// The path with every link resolved; none when it does not exist.
std::optional<std::string> realPath(const std::string& path);

// The absolute path of this process's own executable, as the kernel reports
// it; none when it cannot be read.
std::optional<std::string> ownExecutable();

// The entry at `path` is the file `source` itself (a copy or hard link placed
// there, or reached through a linked folder; not a symbolic link): a link in
// its place would delete the program and point at itself.
bool isTheFileItself(const std::string& path, const std::string& source);

// mkdir -p: every missing folder on the way, with default attributes.
bool makeFolders(const std::string& path);

// Makes the link with the caller's own rights: creates the folder when it is
// missing, removes any entry at `target` (never a folder), then links `target`
// to `source`; true when the link was made. With `keepDanglingLink`, a link
// whose destination is gone stays, so the link cannot be made.
bool linkDirectly(const std::string& source, const std::string& target, bool keepDanglingLink);

// The privileged runner's arguments for each step: every path is a separate
// argument, never part of a shell line.
std::vector<std::string> privilegedInstallArguments(const std::string& folder,
                                                    const std::string& source,
                                                    const std::string& target);
std::vector<std::string> privilegedRemoveArguments(const std::string& target);

// The runner's absolute path: WENDMOOR_PRIVILEGED_RUNNER, else the default.
std::string privilegedRunner();

// Where the runner's standard input comes from: the caller's own (a terminal
// the user can answer a password prompt on), or /dev/null (nobody could).
enum class RunnerInput { Inherited, Null };

// Runs `runner` (an absolute path) with these arguments, `environment`
// ("NAME=value" entries) as its whole environment and SIGPIPE at its default
// action, sharing the caller's standard output and error, and waits for it;
// true when it exited with status 0. Reads nothing of the process's own
// environment, so any thread may call it.
bool runPrivileged(const std::string& runner, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, RunnerInput input);

// The same with privilegedRunner() and this process's environment.
bool runPrivileged(const std::vector<std::string>& arguments, RunnerInput input);

} // namespace wm::CLILink
