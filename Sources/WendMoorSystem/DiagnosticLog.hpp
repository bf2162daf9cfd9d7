// The one diagnostic log of the application and the client: a line
// "[<source>] <message>" to the system log (as text, never as a format) and
// to standard error.
#pragma once

#include <string>
#include <string_view>

namespace wm {

void logLine(std::string_view source, const std::string& message);

} // namespace wm
