#include "DiagnosticLog.hpp"

#include <syslog.h>

#include <cstdio>

namespace wm {

void logLine(std::string_view source, const std::string& message) {
    std::string line = "[" + std::string(source) + "] " + message;
    ::syslog(LOG_INFO, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace wm
