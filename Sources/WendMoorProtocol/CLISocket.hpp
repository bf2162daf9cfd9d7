// Where the socket lives, and the home-folder rule both programs share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wm {

// A socket address holds at most this many bytes of path, its terminating
// zero included. Kept at the smaller of the platforms' fields so a path that
// works on one works everywhere.
inline constexpr std::size_t kSocketPathCapacity = 104;

// $HOME when set and not empty, else the passwd entry's home folder.
std::string homeDirectory();

// The application's folder in the home folder: "<home>/.wend-moor".
std::string appSupportDirectory();

namespace CLISocket {
// "<home>/.wend-moor/socket", computed at every call.
std::string path();
} // namespace CLISocket

// True when the path plus its terminating zero fits the address field.
bool fitsSocketAddress(const std::string& path);

// Sends every byte on a connected socket, retrying interrupted and partial
// sends, never raising SIGPIPE; false when the peer has gone or any other
// error stops it.
bool sendAll(int fd, std::string_view bytes);

// Writes every byte to a descriptor (a file or a pipe), retrying interrupted
// and partial writes; false when any other error or a zero-byte write stops it.
bool writeAll(int fd, std::string_view bytes);

} // namespace wm
