// Unbuffered writes to the standard streams. Every byte reaches its stream
// before the call returns, so nothing waits in a buffer when a child starts or
// the process ends.
#pragma once

#include <string_view>

namespace wm::ClientOutput {

// Writes all bytes to standard output; false when the stream refused them
// (closed pipe, closed descriptor, full disk).
bool out(std::string_view bytes);

// Writes all bytes to standard error; failures are ignored.
void err(std::string_view bytes);

} // namespace wm::ClientOutput
