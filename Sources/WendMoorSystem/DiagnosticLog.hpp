// The one diagnostic log of the application and the client: a line
// "[<source>] <message>" to the system log (as text, never as a format) and
// to standard error.
#pragma once

#include <string>
#include <string_view>

namespace wm {

void logLine(std::string_view source, const std::string& message);

// Called inside a catch handler: logs the exception being handled as
// "[<source>] <doing> failed: <type>: <what>", the first time only for each
// source and exception type, so a failure that repeats cannot flood the log.
void logCaughtOnce(std::string_view source, std::string_view doing);

} // namespace wm
