// The reading side of one socket connection: its bytes cut into request
// lines at line feeds, each handed on in order, within the read time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace wm {

class CLIConnection;

namespace CLIRequestReader {

// Handles one line; true when the connection stays open for further lines.
using LineHandler = std::function<bool(const std::string& line)>;

// Reads the connection in 4096-byte pieces and hands each complete line
// (without its line feed) to `handle` until it returns false, the peer goes,
// or no complete line came within `readTimeout` of the start (zero: no
// limit); once a line kept the connection open, reading waits for ever. A
// line growing past `maxLineBytes` is handed on unfinished, to be refused.
// At the end of the stream the lines already queued for writing are still
// written.
void readLines(CLIConnection& connection, std::chrono::milliseconds readTimeout,
               std::size_t maxLineBytes, const LineHandler& handle);

} // namespace CLIRequestReader
} // namespace wm
