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
// Reads HOME: main thread.
bool prepare(std::string& error);
// The same for the folder given (the application's folder, found on the main
// thread); safe to call from any thread.
bool prepare(const std::string& folder, std::string& error);

} // namespace wm::AppFolder
