// Whole-file reads and writes that never leave a half-written file behind.
#pragma once

#include <string>
#include <string_view>

namespace wm::AtomicFile {

// Writes the bytes to a private (0600) temporary file "<target>.XXXXXX"
// beside `target`, syncs it, then renames it over `target`: the file on disk
// is always the old content or the new, whole. False with `error` saying why;
// the temporary file is removed then. The temporary file is locked (flock)
// while it exists, so `removeLeftovers` never takes a write in progress.
bool write(const std::string& target, std::string_view bytes, std::string& error);

// What reading a file found.
enum class ReadResult {
    read,       // the whole file is in `bytes`
    missing,    // nothing is at the path
    notRegular, // a folder, FIFO, socket or device: never opened
    failed,     // it is there but could not be opened or read
};

// Reads a regular file whole without ever blocking: anything else at the
// path is left unopened. `error` says why for `notRegular` and `failed`.
ReadResult readRegular(const std::string& path, std::string& bytes, std::string& error);

// Appends the whole file to `bytes`; false when it is not a regular file or
// cannot be read.
bool read(const std::string& path, std::string& bytes);

// Removes what killed writes to `target` left behind: the regular files of
// the current user in target's folder named "<target's name>.XXXXXX" that no
// write holds. Never follows a link.
void removeLeftovers(const std::string& target);

} // namespace wm::AtomicFile
