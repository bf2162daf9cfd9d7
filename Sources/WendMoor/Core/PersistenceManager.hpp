// Reads and writes ~/.wend-moor/state.json.
#pragma once

#include "AppState.hpp"

#include <optional>
#include <string>

namespace wm {

namespace PersistenceManager {
// "<home>/.wend-moor" and its "state.json".
std::string directoryPath();
std::string filePath();

// Writes the state atomically (0600 file, 0700 folder); prints
// "PersistenceManager: failed to save — <why>" on failure, and also, without
// writing, while the file found at start could not be read or kept.
void save(const AppState& state);

// The saved state, or nullopt when there is no state file or it cannot be
// used. First removes the temporary files of killed saves. A file that is
// there but cannot be read or does not decode is never lost: it is kept as
// "state.json.corrupt-<UTC stamp>" (renamed, else copied); when that is
// impossible, or the path holds no regular file (a FIFO, socket, device or
// folder is left where it is, unread), no save replaces it during this run.
// Each of these prints "PersistenceManager: failed to load — <why>; <what
// became of it>".
std::optional<AppState> load();
} // namespace PersistenceManager

} // namespace wm
