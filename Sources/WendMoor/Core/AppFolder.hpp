// The application's own folder, "<home>/.wend-moor": the state file, the
// user defaults and the socket live there.
#pragma once

#include <string>

namespace wm::AppFolder {

// "<home>/.wend-moor", computed at every call.
std::string path();

// Makes the folder exist as a folder of the current user that only that user
// may enter (mode 0700), creating it and any missing parents, and tightening
// or restoring its mode when it is ours. False with `error` saying what is
// wrong (not a folder, another user's, cannot be created or made private).
// Safe to call from any thread.
bool prepare(std::string& error);

} // namespace wm::AppFolder
