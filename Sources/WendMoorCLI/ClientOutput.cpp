/*
 * Hands bytes to writeAll on descriptor 1 or 2; only standard output's result reaches the caller.
 */
#include "ClientOutput.hpp"

#include "CLISocket.hpp"

#include <unistd.h>

namespace wm::ClientOutput {

bool out(std::string_view bytes) {
    return writeAll(STDOUT_FILENO, bytes);
}

void err(std::string_view bytes) {
    (void)writeAll(STDERR_FILENO, bytes);
}

} // namespace wm::ClientOutput
