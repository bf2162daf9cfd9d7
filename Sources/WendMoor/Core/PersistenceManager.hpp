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
// "PersistenceManager: failed to save — <why>" on failure.
void save(const AppState& state);

// The saved state, or nullopt when there is no readable file or it does not
// decode. A file that does not decode is kept as "state.json.corrupt-<stamp>"
// and "PersistenceManager: failed to load — <why>" is printed.
std::optional<AppState> load();
} // namespace PersistenceManager

} // namespace wm
