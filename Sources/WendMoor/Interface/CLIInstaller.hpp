// Links the bundled command-line client `wend-moor` at the install target,
// removes the link, tells whether it is in place, and offers the
// installation once per user shortly after launch.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace wm {

// Where the installer looks and what it runs. The application takes them
// from its own process (fromEnvironment); tests give their own.
struct CLIInstallerOptions {
    // The application's executable: the bundled client is looked for beside
    // it. None: no client is bundled.
    std::optional<std::string> executablePath;
    // The folder the link goes into.
    std::string installDirectory;
    // Runs the privileged steps (an absolute path).
    std::string privilegedRunner;
    // The runner's whole environment ("NAME=value" entries).
    std::vector<std::string> runnerEnvironment;

    // This process's executable (/proc/self/exe), WENDMOOR_INSTALL_DIR and
    // WENDMOOR_PRIVILEGED_RUNNER (or their defaults) and environment, read
    // now: call on the main thread.
    static CLIInstallerOptions fromEnvironment();
};

// Cheap to copy: a thread that installs takes its own copy, and nothing it
// reads changes under it.
class CLIInstaller {
  public:
    // The user-defaults key: the first-run offer was made or is not needed.
    static constexpr const char* kPromptedKey = "wend-moor.cli.install.prompted";

    explicit CLIInstaller(CLIInstallerOptions options = CLIInstallerOptions::fromEnvironment());

    // "<install folder>/wend-moor", made absolute.
    std::string installTarget() const;

    // The client beside the application's executable, else in
    // ../share/wend-moor/ from there; the first executable file found, with
    // every link resolved (the client links to its own real path too). None
    // when neither is there.
    std::optional<std::string> bundledCLIPath() const;

    // The same search from an explicit executable path.
    static std::optional<std::string> findClientNear(const std::string& executablePath);

    // The install target is a symbolic link whose stored destination equals
    // bundledCLIPath() exactly, or is the bundled client itself.
    bool isInstalled() const;

    // The entry at the install target is the bundled client itself (the same
    // file, by device and inode), put there by the system's own installation:
    // installed, and never removed from here.
    bool installedBySystem() const;

    // Any entry at the install target, a dangling link included.
    bool somethingAtInstallTarget() const;

    // Makes the link, first with the user's own rights, else through the
    // privileged runner; true when the link is in place. A folder at the
    // target makes it fail.
    bool install() const;

    // Removes whatever entry is at the install target (never a folder, never
    // the bundled client itself); true on success and when nothing was there.
    bool uninstall() const;

    // Runs the privileged runner with standard input from /dev/null and the
    // application's own standard output and error; true when it exited 0.
    bool runPrivileged(const std::vector<std::string>& arguments) const;

    // The one-time offer, on the main thread: shown modal over `parent` (may
    // be null) unless it was made before, no client is bundled, or the link
    // is already in place. The answer is remembered whatever it is; an
    // accepted install runs on a thread of its own, and when it ends a
    // failure is reported in a second alert (over `parent` if it is still
    // shown then).
    void showFirstRunPromptIfNeeded(Gtk::Window* parent) const;

    // Shut-down: destroys the offer and the failure alert still open, before
    // the windows they may be shown over.
    static void closeAlerts();

    // The small user-defaults file: "<home>/.wend-moor/defaults.json" (0600).
    static std::string userDefaultsPath();
    // The remembered value of kPromptedKey (absent or unreadable: false).
    static bool wasPrompted();
    // Stores kPromptedKey, keeping any other keys in the file.
    static bool setPrompted(bool prompted);

  private:
    CLIInstallerOptions options_;
};

} // namespace wm
