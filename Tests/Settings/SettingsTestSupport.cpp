#include "SettingsTestSupport.hpp"

#include "CLIInstaller.hpp"
#include "TestSupport.hpp"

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

constexpr const char* kFakeRunner = R"(#!/bin/sh
printf '%s\n' '--call--' >> "$FAKE_RUNNER_LOG"
for argument in "$@"; do printf '%s\n' "$argument" >> "$FAKE_RUNNER_LOG"; done
readlink /proc/self/fd/0 > "$FAKE_RUNNER_STDIN"
if [ -n "$FAKE_RUNNER_WAIT" ]; then
  tries=0
  while [ ! -e "$FAKE_RUNNER_WAIT" ] && [ $tries -lt 500 ]; do sleep 0.02; tries=$((tries+1)); done
fi
if [ -n "$FAKE_RUNNER_FAIL" ]; then exit 1; fi
if [ -f "$FAKE_RUNNER_UNBLOCK" ]; then rm -f "$FAKE_RUNNER_UNBLOCK"; fi
cd "$FAKE_RUNNER_SANDBOX" || exit 1
exec "$@"
)";

std::string makeTempDir() {
    char pattern[] = "/tmp/wmsXXXXXX";
    const char* made = ::mkdtemp(pattern);
    return made ? made : "";
}

} // namespace

Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name().raw() == name)
        return &root;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (auto* found = findNamed(*child, name))
            return found;
    return nullptr;
}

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
    std::filesystem::create_directories(appFolder());
    if (withClient)
        writeExecutable(clientPath(), "#!/bin/sh\nexit 0\n");
    writeExecutable(root_ + "/runner.sh", kFakeRunner);
    // The application's executable would sit beside the client.
    CLIInstaller::setExecutablePathForTesting(appFolder() + "/wendmoor");
    env_.push_back(std::make_unique<ScopedEnv>("WENDMOOR_INSTALL_DIR", installFolder()));
    env_.push_back(std::make_unique<ScopedEnv>("WENDMOOR_PRIVILEGED_RUNNER", root_ + "/runner.sh"));
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_RUNNER_LOG", runnerLog()));
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_RUNNER_STDIN", runnerStdin()));
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_RUNNER_SANDBOX", root_));
}

Sandbox::~Sandbox() {
    CLIInstaller::setExecutablePathForTesting(std::nullopt);
    env_.clear();
    for (const char* name : {"FAKE_RUNNER_UNBLOCK", "FAKE_RUNNER_FAIL", "FAKE_RUNNER_WAIT"})
        ::unsetenv(name);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::vector<std::vector<std::string>> Sandbox::runnerCalls() const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(readFile(runnerLog()));
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "--call--")
            calls.emplace_back();
        else if (!calls.empty())
            calls.back().push_back(line);
    }
    return calls;
}

void Sandbox::blockDirectRoute() {
    const std::string blocker = root() + "/blocker";
    writeFile(blocker, "in the way");
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_RUNNER_UNBLOCK", blocker));
}

void Sandbox::makeRunnerFail() {
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_RUNNER_FAIL", "1"));
}

void Sandbox::makeRunnerWaitFor(const std::string& path) {
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_RUNNER_WAIT", path));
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

bool entryExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : "";
}

std::vector<std::string> namesUnder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

} // namespace wm::test
