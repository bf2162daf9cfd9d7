// What a terminal cell runs and how it is watched. The defaults are the
// application's; tests shorten or replace them. Given to the window's
// content, which hands it to every terminal cell it makes.
#pragma once

#include "ProcessLocator.hpp"

#include <chrono>
#include <optional>

namespace wm {

struct TerminalHostOptions {
    // Run the login shell even when tmux exists.
    bool shellOnly = false;
    // Run this in place of the login shell.
    std::optional<ShellCommand> shellCommand;
    // How often the working directory is probed while the shell does not
    // report it itself.
    std::chrono::milliseconds pollInterval{30000};
    // How long the first session is awaited before tmux's global options
    // are set on its server.
    std::chrono::milliseconds serverWait{5000};
    // A tmux client that fails within this time of its start is started
    // again (see TerminalCellHost::kClientRestarts).
    std::chrono::milliseconds quickFailure{2000};
};

} // namespace wm
