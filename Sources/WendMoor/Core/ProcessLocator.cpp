/*
 * Builds what a terminal cell's child starts with and finds where such a child is working.
 * shellEnvironment takes the process environment from processEnvironment and the home folder,
 * rewrites PATH and the terminal variables, and environmentList then flattens the map into
 * "NAME=value" texts for the spawn call. loginShell picks the first executable of its candidates.
 * The directory helpers turn a /proc link, an OSC 7 report or a wanted folder into a usable path,
 * startFolder falling back to homeDirectory(). Every member is static, so calls share no state and
 * need no order.
 */
#include "ProcessLocator.hpp"

#include <CLISocket.hpp>

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

extern char** environ;

namespace wm {

namespace {

// readlink of /proc/PID/cwd ends the text with this marker once the folder has been removed;
// directoryFromLink tests for it only at the very end.
const std::string kDeletedSuffix = " (deleted)";

// The shell named in our passwd entry; empty when there is none.
std::string passwdShell() {
    // getpwuid gives null when the uid has no entry; that and a null pw_shell both give "", which
    // isExecutableFile later refuses because it is not absolute.
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_shell ? entry->pw_shell : "";
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// PATH plus the folders where user-installed tools usually live, in order;
// nothing is removed or de-duplicated.
std::string extendedPath(const ProcessLocator::Environment& inherited, const std::string& home) {
    auto found = inherited.find("PATH");
    // Additions go after the inherited folders, so those are searched first. For example, with no
    // PATH and home "/h" the result starts "/usr/bin:/bin:/usr/local/bin" and ends
    // ":/h/.nvm/versions/node".
    std::string path = found != inherited.end() ? found->second : "/usr/bin:/bin";
    for (const std::string& addition :
         {std::string("/usr/local/bin"), std::string("/opt/homebrew/bin"), home + "/.local/bin",
          home + "/.npm-global/bin", home + "/.nvm/versions/node"})
        path += ":" + addition;
    return path;
}

} // namespace

bool ProcessLocator::isExecutableFile(const std::string& path) {
    // The empty test must come before front(). stat follows links, so a link to an executable
    // regular file passes, and access checks X_OK with the real user id.
    struct stat info {};
    return !path.empty() && path.front() == '/' && stat(path.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

ProcessLocator::Environment ProcessLocator::processEnvironment() {
    Environment environment;
    // An entry without '=' or with an empty name is dropped; for a repeated name, emplace keeps
    // the first value.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos && equals > 0)
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

ProcessLocator::Environment ProcessLocator::shellEnvironment() {
    return shellEnvironment(processEnvironment(), homeDirectory());
}

ProcessLocator::Environment ProcessLocator::shellEnvironment(Environment inherited,
                                                             const std::string& home) {
    // PATH, TERM and TERM_PROGRAM are always overwritten, while emplace sets LANG and
    // TERMINFO_DIRS only when they are missing, so a LANG the user already has stays.
    inherited["PATH"] = extendedPath(inherited, home);
    inherited["TERM"] = "xterm-256color";
    inherited["TERM_PROGRAM"] = "iTerm.app";
    inherited.emplace("LANG", "en_US.UTF-8");
    inherited.emplace("TERMINFO_DIRS",
                      "/usr/share/terminfo:/opt/homebrew/share/terminfo:" + home + "/.terminfo");
    inherited.erase("TMUX");
    inherited.erase("TMUX_PANE");
    return inherited;
}

std::vector<std::string> ProcessLocator::environmentList(const Environment& environment) {
    std::vector<std::string> list;
    // A std::map walks its keys in sorted order, so the list comes out sorted by name.
    list.reserve(environment.size());
    for (const auto& [name, value] : environment)
        list.push_back(name + "=" + value);
    return list;
}

ShellCommand ProcessLocator::loginShell() {
    return loginShell("/bin/zsh", passwdShell());
}

ShellCommand ProcessLocator::loginShell(const std::string& zshPath,
                                        const std::string& passwdShell) {
    // This last choice is not checked for being executable.
    std::string path = "/bin/sh";
    if (isExecutableFile(zshPath))
        path = zshPath;
    else if (isExecutableFile(passwdShell))
        path = passwdShell;
    // argv[0] is the base name, e.g. "/usr/bin/fish" gives "fish", with "-l" as the only argument.
    return {path, {"-l"}, baseName(path)};
}

std::optional<std::string> ProcessLocator::workingDirectory(pid_t pid) {
    // A pid below 1 names no single process, so nothing is read.
    if (pid < 1)
        return std::nullopt;
    std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    char buffer[PATH_MAX];
    // readlink does not add a terminating NUL, so the length builds the string; a result that
    // fills the whole buffer may be cut short and is refused.
    ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return std::nullopt;
    return directoryFromLink(std::string(buffer, static_cast<size_t>(length)));
}

std::optional<std::string> ProcessLocator::directoryFromLink(const std::string& link) {
    // Empty text or text not starting with '/' is no usable folder.
    if (link.empty() || link.front() != '/')
        return std::nullopt;
    if (link.size() >= kDeletedSuffix.size() &&
        link.compare(link.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) ==
            0)
        return std::nullopt;
    return link;
}

std::string ProcessLocator::pathFromDirectoryReport(const std::string& report) {
    if (report.rfind("file://", 0) != 0)
        return report;
    GUri* uri = g_uri_parse(report.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return report;
    // The path is copied into a std::string before g_uri_unref, because the pointer belongs to the
    // uri.
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    return path;
}

std::string ProcessLocator::startFolder(const std::string& folder) {
    struct stat info {};
    // These are the same checks as isExecutableFile but for a directory, where X_OK means
    // permission to enter it.
    if (!folder.empty() && folder.front() == '/' && stat(folder.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode) && access(folder.c_str(), X_OK) == 0)
        return folder;
    return homeDirectory();
}

} // namespace wm
