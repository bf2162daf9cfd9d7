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

// Encodes the state and writes it atomically (0600 file, 0700 folder); a
// state file that is a symbolic link is written through, and stays a link.
// On failure prints "PersistenceManager: failed to save — <why>" and returns
// why; it fails so, without writing, while the file found at start could not
// be read or kept. Main thread: the path comes from HOME.
std::optional<std::string> save(const AppState& state);
// The same to the state file at `path` (filePath() read on the main thread
// earlier); callable from any thread, one save at a time.
std::optional<std::string> save(const AppState& state, const std::string& path);

// Why no save may replace the state file in this run (see load), if so.
std::optional<std::string> savesBlocked();

// The saved state, or nullopt when there is no state file or it cannot be
// used. First removes the temporary files of killed saves. A file that is
// there but cannot be read or does not decode is never lost: it is kept as
// "state.json.corrupt-<UTC stamp>" (renamed, else copied; a link stays and a
// copy of its file is kept); when that is impossible, or the path holds no
// regular file (a FIFO, socket, device or folder is left where it is, unread),
// or it is a link whose file cannot be reached or read (left as it is), no
// save replaces it during this run. Each of these prints
// "PersistenceManager: failed to load — <why>; <what became of it>".
std::optional<AppState> load();
} // namespace PersistenceManager

} // namespace wm
