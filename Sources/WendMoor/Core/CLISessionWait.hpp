// The waits for a terminal cell's tmux session, which the cell's view
// starts a moment after the store has the cell: the reply to "new-cell" or
// "new-row" waits for the new cells' sessions, and a request to a cell whose
// view is still starting its session waits for it, so that a request right
// after a new cell, or right after a launch, finds the session.
#pragma once

#include "ProcessRunner.hpp"

#include <CLIProtocol.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace wm::CLISessionWait {

using Deadline = std::chrono::steady_clock::time_point;

// The ids of the terminal cells a "new-cell" or "new-row" reply announces.
std::vector<std::string> newTerminalCells(const CLIResponse& reply);

enum class Found {
    present,   // tmux has the session
    absent,    // the deadline passed, tmux having said last that it has no
               // such session
    undecided, // the deadline passed before tmux could say (it came before
               // the first question, or cut the first one short), or there
               // is no tmux to ask
    noAnswer,  // tmux did not answer within its own command limit
};

// Waits until tmux has the session, or `deadline` passes. Blocks its caller
// (never the main thread).
Found awaitSession(const std::string& session, Deadline deadline,
                   const ChildEnvironment& environment);

// The same for the session of each cell, one after the other.
void awaitSessions(const std::vector<std::string>& cellIDs, Deadline deadline,
                   const ChildEnvironment& environment);

} // namespace wm::CLISessionWait
