/*
 * Holds the helpers behind the settings tests: depth-first widget searches over each widget's
 * child chain, a scoped environment override, and a throwaway sandbox whose privileged runner is a
 * shell script. Tests steer that runner only through marker files in the sandbox root. Sandbox
 * methods write `runner.wait`, `runner.fail` and `runner.unblock`, and the script reads them on
 * every call. Each call appends to `runner.log`, which `runnerCalls` turns back into argument
 * lists. The link probes use `lstat` and `read_symlink`, so a link is examined itself rather than
 * followed.
 */
#include "SettingsTestSupport.hpp"

#include "TestSupport.hpp"

#include <ArgumentVector.hpp>

#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace wm::test {

namespace {

// The fake runner, after a line naming the sandbox as $root: what it is told
// to do comes from files there, so no test changes the environment.
constexpr const char* kFakeRunner = R"sh(
printf '%s\n' '--call--' >> "$root/runner.log"
for argument in "$@"; do printf '%s\n' "$argument" >> "$root/runner.log"; done
readlink /proc/self/fd/0 > "$root/runner.stdin"
if [ -f "$root/runner.wait" ]; then
  release=$(cat "$root/runner.wait")
  tries=0
  while [ ! -e "$release" ] && [ $tries -lt 500 ]; do sleep 0.02; tries=$((tries+1)); done
fi
if [ -f "$root/runner.fail" ]; then exit 1; fi
if [ -f "$root/runner.unblock" ]; then rm -f "$(cat "$root/runner.unblock")"; fi
cd "$root" || exit 1
exec "$@"
)sh";

// Returns an empty string when `mkdtemp` fails, since the pattern buffer is then not a created
// folder.
std::string makeTempDir() {
    char pattern[] = "/tmp/wmsXXXXXX";
    const char* made = ::mkdtemp(pattern);
    return made ? made : "";
}

} // namespace

// Checks the root before its children, so a named ancestor wins over a named descendant.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name().raw() == name)
        return &root;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (auto* found = findNamed(*child, name))
            return found;
    return nullptr;
}

// Collects only widgets that are `Gtk::Label`, with each parent's text before its children's.
std::vector<std::string> textsBelow(Gtk::Widget& root) {
    std::vector<std::string> texts;
    if (auto* label = dynamic_cast<Gtk::Label*>(&root))
        texts.push_back(label->get_text());
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        auto more = textsBelow(*child);
        texts.insert(texts.end(), more.begin(), more.end());
    }
    return texts;
}

Gtk::Window* visibleToplevelNamed(const std::string& name) {
    for (auto* window : Gtk::Window::list_toplevels())
        if (window && window->get_name().raw() == name && window->get_visible())
            return window;
    return nullptr;
}

// `old_` stays empty only when the variable was unset, so a variable set to an empty string is
// restored as empty, not removed.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name))
        old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

Sandbox::Sandbox(const std::string& appFolderName, const std::string& installFolderName,
                 bool withClient)
    : root_(makeTempDir()), appFolderName_(appFolderName), installFolder_(installFolderName) {
    // Creates the root-relative app folder first, so the client can be written inside it.
    std::filesystem::create_directories(appFolder());
    if (withClient)
        writeExecutable(clientPath(), "#!/bin/sh\nexit 0\n");
    // Prepends a `root='…'` assignment, so the shared script body finds its marker files and log
    // without reading the environment.
    writeExecutable(runner(), "#!/bin/sh\nroot='" + root_ + "'\n" + kFakeRunner);
}

Sandbox::~Sandbox() {
    // Uses the non-throwing overload, so a failed cleanup cannot throw out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::vector<std::vector<std::string>> Sandbox::runnerCalls() const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(readFile(runnerLog()));
    std::string line;
    // Any lines before the first `--call--` are dropped. For example, `--call--`, `ln`, `-s`,
    // `--call--` yields `[["ln","-s"],[]]`.
    while (std::getline(lines, line)) {
        if (line == "--call--")
            calls.emplace_back();
        else if (!calls.empty())
            calls.back().push_back(line);
    }
    return calls;
}

CLIInstallerOptions Sandbox::options() const {
    // The application's executable would sit beside the client.
    return {appFolder() + "/wendmoor", installFolder(), runner(), environmentEntries()};
}

CLIInstaller Sandbox::installer() const {
    return CLIInstaller(options());
}

void Sandbox::blockDirectRoute() {
    const std::string blocker = root() + "/blocker";
    // The runner deletes whatever path `runner.unblock` names just before it runs its arguments,
    // so only a runner call clears the blocker.
    writeFile(blocker, "in the way");
    writeFile(root() + "/runner.unblock", blocker);
}

// Only the file's existence matters; the script tests it with `-f` and exits 1 before doing
// anything.
void Sandbox::makeRunnerFail() {
    writeFile(root() + "/runner.fail", "");
}

void Sandbox::makeRunnerWaitFor(const std::string& path) {
    // The script polls for this path every 0.02 s for at most 500 tries.
    writeFile(root() + "/runner.wait", path);
}

void writeExecutable(const std::string& path, const std::string& text) {
    writeFile(path, text);
    ::chmod(path.c_str(), 0755);
}

std::string linkDestination(const std::string& path) {
    std::error_code error;
    auto destination = std::filesystem::read_symlink(path, error);
    return error ? "" : destination.string();
}

// Because this uses `lstat`, a dangling link still counts as an entry.
bool entryExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    // Returns false for a link to a directory, since the link itself is examined.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : "";
}

std::vector<std::string> namesUnder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // Yields file names only, not paths, so the same name can appear more than once. An error
    // stops the walk and keeps the names found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

} // namespace wm::test
