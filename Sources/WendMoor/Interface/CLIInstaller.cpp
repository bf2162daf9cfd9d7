#include "CLIInstaller.hpp"

#include <CLISocket.hpp>
#include <JSONText.hpp>

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

extern char** environ;

namespace wm::CLIInstaller {

namespace {

constexpr const char* kClientName = "wend-moor";

// The privileged shell line; the paths arrive as $1..$3, never inside it.
constexpr const char* kInstallScript = "mkdir -p -- \"$1\" && ln -sfT -- \"$2\" \"$3\"";

constexpr const char* kOfferMessage = "Install 'wend-moor' command?";
constexpr const char* kFailedMessage = "Install failed";
constexpr const char* kFailedDetail =
    "Could not install the shell command. You can try again from Settings.";

/*
 * The test override of the executable path is written by tests on the main
 * thread and read by install() on a worker thread: one mutex, never held
 * while anything else is taken or a child runs.
 */
std::mutex gOverrideMutex;
std::optional<std::string> gExecutableOverride;

// The offer currently on screen, so a second call never stacks another.
Gtk::MessageDialog* gOfferDialog = nullptr;

void log(const std::string& message) {
    const std::string line = "[CLIInstaller] " + message;
    ::syslog(LOG_INFO, "%s", line.c_str());
    std::cerr << line << std::endl;
}

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Made absolute against the working folder, trailing slashes dropped.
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

// The path without its last component ("/" for a top-level entry).
std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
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

bool isExecutableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The stored destination of a symbolic link, unresolved; none when the entry
// is missing or is not a link.
std::optional<std::string> linkDestination(const std::string& path) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

std::optional<std::string> executablePath() {
    {
        std::lock_guard lock(gOverrideMutex);
        if (gExecutableOverride)
            return gExecutableOverride;
    }
    return linkDestination("/proc/self/exe");
}

// mkdir -p with default attributes.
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

// The unprivileged attempt; any failure leads to the privileged route.
bool directInstall(const std::string& source, const std::string& target) {
    const std::string folder = parentFolder(target);
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 && !makeFolders(folder))
        return false;
    // unlink never removes a folder, and install() has refused one already.
    if (entryExists(target) && ::unlink(target.c_str()) != 0)
        return false;
    return ::symlink(source.c_str(), target.c_str()) == 0;
}

bool linksTo(const std::string& target, const std::string& source) {
    const auto destination = linkDestination(target);
    return destination && *destination == source;
}

// The entry at the target is the client file itself (installed there as a
// file, or reached through a linked folder): a link in its place would delete
// the client and point at itself.
bool isTheClientItself(const std::string& target, const std::string& source) {
    struct stat entry, client;
    return ::lstat(target.c_str(), &entry) == 0 && !S_ISLNK(entry.st_mode) &&
           ::stat(source.c_str(), &client) == 0 && entry.st_dev == client.st_dev &&
           entry.st_ino == client.st_ino;
}

// ---- user defaults ----

nlohmann::json readDefaults() {
    std::ifstream in(userDefaultsPath(), std::ios::binary);
    if (!in)
        return nlohmann::json::object();
    std::ostringstream text;
    text << in.rdbuf();
    nlohmann::json value = parseJSON(text.str());
    return value.is_object() ? value : nlohmann::json::object();
}

// Written to a private temporary file beside it, then renamed over it.
bool writeDefaults(const nlohmann::json& value) {
    const std::string folder = appSupportDirectory();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    std::string temporary = userDefaultsPath() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const std::string text = compactJSON(value) + "\n";
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), userDefaultsPath().c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

// ---- the alerts ----

std::string offerDetail() {
    return "Install a shell command at " + installTarget() +
           " so AI agents (or you) can read and manipulate cells from the terminal.\n\n"
           "You can install or uninstall this later from Settings.";
}

// Deletes a dismissed dialog once its own signal handler has returned.
void disposeLater(Gtk::MessageDialog* dialog) {
    dialog->hide();
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
}

void showInstallFailed(Gtk::Window* parent) {
    auto* dialog = new Gtk::MessageDialog(kFailedMessage, false, Gtk::MessageType::WARNING,
                                          Gtk::ButtonsType::OK, true);
    dialog->set_name("wm-cli-install-failed");
    dialog->set_secondary_text(kFailedDetail);
    if (parent)
        dialog->set_transient_for(*parent);
    dialog->set_default_response(Gtk::ResponseType::OK);
    dialog->signal_response().connect([dialog](int) { disposeLater(dialog); });
    dialog->show();
}

void answerOffer(Gtk::MessageDialog* dialog, int response) {
    gOfferDialog = nullptr;
    setPrompted(true);
    // GTK drops a parent that is gone, so this never dangles.
    Gtk::Window* parent = dialog->get_transient_for();
    disposeLater(dialog);
    if (response != Gtk::ResponseType::ACCEPT)
        return;
    // The dialog leaves the screen before the install blocks the main loop.
    dialog->get_display()->flush();
    if (!install())
        showInstallFailed(parent);
}

} // namespace

std::string installTarget() {
    return absolutePath(environmentOr("WENDMOOR_INSTALL_DIR", kDefaultInstallDirectory) + "/" +
                        kClientName);
}

std::optional<std::string> findClientNear(const std::string& executable) {
    if (executable.empty())
        return std::nullopt;
    const std::string folder = parentFolder(executable);
    const std::string candidates[] = {
        folder + "/" + kClientName,
        parentFolder(folder) + "/share/wend-moor/" + kClientName,
    };
    for (const auto& candidate : candidates)
        if (isExecutableFile(candidate))
            return realPath(candidate);
    return std::nullopt;
}

std::optional<std::string> bundledCLIPath() {
    const auto executable = executablePath();
    return executable ? findClientNear(*executable) : std::nullopt;
}

void setExecutablePathForTesting(std::optional<std::string> path) {
    std::lock_guard lock(gOverrideMutex);
    gExecutableOverride = std::move(path);
}

bool isInstalled() {
    const auto source = bundledCLIPath();
    if (!source)
        return false;
    const std::string target = installTarget();
    return linksTo(target, *source) || isTheClientItself(target, *source);
}

bool somethingAtInstallTarget() {
    return entryExists(installTarget());
}

bool install() {
    const auto source = bundledCLIPath();
    if (!source) {
        log("bundled CLI binary not found");
        return false;
    }
    const std::string target = installTarget();
    if (isTheClientItself(target, *source))
        return true;
    // A folder is never replaced, so no password is asked for in vain.
    if (isDirectoryEntry(target))
        return false;
    if (directInstall(*source, target))
        return true;
    return runPrivileged(privilegedInstallArguments(parentFolder(target), *source, target)) &&
           linksTo(target, *source);
}

bool uninstall() {
    const std::string target = installTarget();
    if (!entryExists(target))
        return true;
    if (isDirectoryEntry(target))
        return false;
    if (::unlink(target.c_str()) == 0)
        return true;
    return runPrivileged(privilegedRemoveArguments(target)) && !entryExists(target);
}

std::vector<std::string> privilegedInstallArguments(const std::string& folder,
                                                    const std::string& source,
                                                    const std::string& target) {
    return {"/bin/sh", "-c", kInstallScript, "sh", folder, source, target};
}

std::vector<std::string> privilegedRemoveArguments(const std::string& target) {
    return {"/bin/rm", "-f", "--", target};
}

bool runPrivileged(const std::vector<std::string>& arguments) {
    const std::string runner =
        environmentOr("WENDMOOR_PRIVILEGED_RUNNER", kDefaultPrivilegedRunner);
    std::vector<char*> argv{const_cast<char*>(runner.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Standard input from /dev/null: a password prompt on a terminal would
    // wait forever for an answer nobody can give.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void showFirstRunPromptIfNeeded(Gtk::Window* parent) {
    if (gOfferDialog || wasPrompted())
        return;
    if (!bundledCLIPath())
        return;
    if (isInstalled()) {
        setPrompted(true);
        return;
    }
    auto* dialog = new Gtk::MessageDialog(kOfferMessage, false, Gtk::MessageType::INFO,
                                          Gtk::ButtonsType::NONE, true);
    dialog->set_name("wm-cli-install-offer");
    dialog->set_secondary_text(offerDetail());
    dialog->add_button("Install", Gtk::ResponseType::ACCEPT);
    dialog->add_button("Not Now", Gtk::ResponseType::CANCEL);
    dialog->set_default_response(Gtk::ResponseType::ACCEPT);
    if (parent)
        dialog->set_transient_for(*parent);
    dialog->signal_response().connect([dialog](int response) { answerOffer(dialog, response); });
    gOfferDialog = dialog;
    dialog->show();
}

std::string userDefaultsPath() {
    return appSupportDirectory() + "/defaults.json";
}

bool wasPrompted() {
    const nlohmann::json defaults = readDefaults();
    const auto found = defaults.find(kPromptedKey);
    return found != defaults.end() && found->is_boolean() && found->get<bool>();
}

bool setPrompted(bool prompted) {
    nlohmann::json defaults = readDefaults();
    defaults[kPromptedKey] = prompted;
    return writeDefaults(defaults);
}

} // namespace wm::CLIInstaller
