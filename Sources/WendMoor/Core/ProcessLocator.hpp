// What a terminal cell's child runs with: its environment, its login shell,
// and where its working directory is read from. No state.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wm {

// A program to start: an absolute path, its arguments (without argv[0]) and
// the name it gets as argv[0].
struct ShellCommand {
    std::string path;
    std::vector<std::string> arguments;
    std::string programName;
};

class ProcessLocator {
  public:
    using Environment = std::map<std::string, std::string>;

    // The environment of every terminal child: our own, with PATH extended,
    // TERM, TERM_PROGRAM, LANG and TERMINFO_DIRS settled, and TMUX and
    // TMUX_PANE removed so a cell's tmux is never refused as nested.
    static Environment shellEnvironment();
    // The same rule over an explicit inherited environment and home folder.
    static Environment shellEnvironment(Environment inherited, const std::string& home);
    // Our own process environment as a map.
    static Environment processEnvironment();
    // "NAME=value" texts, as a child's environment block wants them.
    static std::vector<std::string> environmentList(const Environment& environment);

    // "/bin/zsh -l" when /bin/zsh exists, else the passwd entry's shell with
    // "-l" (then "/bin/sh -l" when that names nothing executable).
    static ShellCommand loginShell();
    // The choice over explicit inputs: `zshPath` when executable, else
    // `passwdShell` when executable, else "/bin/sh".
    static ShellCommand loginShell(const std::string& zshPath, const std::string& passwdShell);

    // The working directory of a live process (/proc/PID/cwd); nullopt when
    // it cannot be read or the folder was deleted.
    static std::optional<std::string> workingDirectory(pid_t pid);
    // A readlink result of /proc/PID/cwd made usable: " (deleted)" means the
    // folder is gone, so nothing.
    static std::optional<std::string> directoryFromLink(const std::string& link);

    // What a shell's directory report (OSC 7) means as a path: a "file://"
    // URL gives its decoded path (host dropped); any other text is taken as
    // it is.
    static std::string pathFromDirectoryReport(const std::string& report);

    // `folder` when it is an existing directory we may enter, else the home
    // folder.
    static std::string startFolder(const std::string& folder);

    // An absolute path naming a regular file we may execute.
    static bool isExecutableFile(const std::string& path);
};

} // namespace wm
