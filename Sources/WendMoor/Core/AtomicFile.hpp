// Whole-file reads and writes that never leave a half-written file behind.
#pragma once

#include <string>
#include <string_view>

namespace wm::AtomicFile {

// Writes the bytes to a private (0600) temporary file ".<name>.tmp-XXXXXX"
// beside the file, syncs it, then renames it over the file: the file on disk
// is always the old content or the new, whole. When `target` is a symbolic
// link the write goes to the file it leads to, and the link stays; a link
// that leads nowhere, or to something other than a regular file, is never
// replaced. False with `error` saying why; the temporary file is removed
// then. The temporary file is locked (flock) while it exists, so
// `removeLeftovers` never takes a write in progress.
bool write(const std::string& target, std::string_view bytes, std::string& error);

// The temporary name of a write to the file named `name`:
// ".<name>.tmp-" and six letters or digits, a name no one would choose.
bool isTemporaryName(std::string_view entry, std::string_view name);

// What reading a file found.
enum class ReadResult {
    read,       // the whole file is in `bytes`
    missing,    // nothing is at the path
    notRegular, // a folder, FIFO, socket or device: never opened
    failed,     // it is there but could not be opened or read
    brokenLink, // a symbolic link whose file cannot be reached or read
};

// Reads a regular file whole without ever blocking: anything else at the
// path is left unopened. `error` says why for `notRegular` and `failed`.
ReadResult readRegular(const std::string& path, std::string& bytes, std::string& error);

// Appends the whole file to `bytes`; false when it is not a regular file or
// cannot be read.
bool read(const std::string& path, std::string& bytes);

// Removes what killed writes to `target` left behind: the regular files of
// the current user in target's folder with the temporary name of a write to
// it (".<name>.tmp-XXXXXX") that no write holds. Never follows a link; when
// `target` is a link, the folder of the file it leads to is cleaned too.
void removeLeftovers(const std::string& target);

} // namespace wm::AtomicFile
