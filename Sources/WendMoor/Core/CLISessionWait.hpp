// The wait of a "new-cell" or "new-row" reply for the tmux session of each
// new terminal cell, which the cell's view starts a moment after the store
// has the cell, so that a request right after the reply finds the session.
#pragma once

#include <CLIProtocol.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace wm::CLISessionWait {

// The ids of the terminal cells a "new-cell" or "new-row" reply announces.
std::vector<std::string> newTerminalCells(const CLIResponse& reply);

// Waits until tmux has the session of each cell, or `deadline` passes;
// nothing when tmux is missing. Blocks its caller (never the main thread).
void awaitSessions(const std::vector<std::string>& cellIDs,
                   std::chrono::steady_clock::time_point deadline);

} // namespace wm::CLISessionWait
