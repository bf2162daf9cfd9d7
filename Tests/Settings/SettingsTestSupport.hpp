// Helpers for the settings window and installer tests: the display, widgets
// found by name, a sandbox folder with a fake client and a fake privileged
// runner, and environment variables set for one test.
#pragma once

#include "CLIInstaller.hpp"
#include "TestSupport.hpp"
#include "WindowTestSupport.hpp"

#include <gtest/gtest.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wm::test {

// A window test with a home folder of its own, skipped without a display.
class HomeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WM_REQUIRE_DISPLAY(gtkAvailable());
        home_ = std::make_unique<ScopedHome>();
    }

    std::unique_ptr<ScopedHome> home_;
};

// The first widget named `name` at or below `root` (depth first).
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name);
template <typename T> T* findNamedAs(Gtk::Widget& root, const std::string& name) {
    return dynamic_cast<T*>(findNamed(root, name));
}

// Every label text and every button label at or below `root`, in tree order.
std::vector<std::string> textsBelow(Gtk::Widget& root);

// The visible toplevel window with this widget name, or null.
Gtk::Window* visibleToplevelNamed(const std::string& name);

// Sets an environment variable until destroyed, then restores the old value.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

/*
 * A private folder holding a fake application folder with a fake client, an
 * install folder, and a fake privileged runner that records each call's
 * arguments one per line after a "--call--" line, notes where its standard
 * input came from, and then performs the arguments from inside the sandbox;
 * and an installer whose options point at them.
 */
class Sandbox {
  public:
    // `appFolderName` and `installFolder` are relative to the sandbox; the
    // client is written at "<app>/wend-moor" unless `withClient` is false.
    explicit Sandbox(const std::string& appFolderName = "app",
                     const std::string& installFolderName = "bin", bool withClient = true);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string appFolder() const { return root_ + "/" + appFolderName_; }
    std::string clientPath() const { return appFolder() + "/wend-moor"; }
    std::string installFolder() const { return root_ + "/" + installFolder_; }
    std::string target() const { return installFolder() + "/wend-moor"; }
    std::string runner() const { return root_ + "/runner.sh"; }
    std::string runnerLog() const { return root_ + "/runner.log"; }
    std::string runnerStdin() const { return root_ + "/runner.stdin"; }

    // The application's executable in the app folder, the install folder,
    // the fake runner, and this process's environment for it.
    CLIInstallerOptions options() const;
    CLIInstaller installer() const;

    // The argument lists of every runner call so far.
    std::vector<std::vector<std::string>> runnerCalls() const;

    // A file at "<root>/blocker" stops the direct route (the install folder
    // must go below it); the runner removes it before it performs its
    // arguments, a stand-in for the rights the user lacks.
    void blockDirectRoute();
    // The runner exits 1 without performing anything.
    void makeRunnerFail();
    // The runner waits (at most 10 s) until this file exists.
    void makeRunnerWaitFor(const std::string& path);

  private:
    std::string root_;
    std::string appFolderName_;
    std::string installFolder_;
};

// Writes an executable file with this text.
void writeExecutable(const std::string& path, const std::string& text);
// The stored destination of a link, or empty.
std::string linkDestination(const std::string& path);
bool entryExists(const std::string& path);
bool isDirectory(const std::string& path);
std::string realPath(const std::string& path);
// Every entry name found anywhere under `folder`.
std::vector<std::string> namesUnder(const std::string& folder);

} // namespace wm::test
