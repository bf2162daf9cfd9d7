// Whole-file reads and writes that never leave a half-written file behind.
#pragma once

#include <string>
#include <string_view>

namespace wm::AtomicFile {

// Writes the bytes to a private (0600) temporary file beside `target`, syncs
// it, then renames it over `target`: the file on disk is always the old
// content or the new, whole. False with `error` saying why; the temporary
// file is removed then.
bool write(const std::string& target, std::string_view bytes, std::string& error);

// Appends the whole file to `bytes`; false when it cannot be opened or read.
bool read(const std::string& path, std::string& bytes);

} // namespace wm::AtomicFile
