#pragma once

namespace wm {

// The version the client reports for "--version".
inline constexpr const char* kClientVersion = "1.0.19";

// The help text, without a final line feed.
extern const char* const kClientHelp;

// Runs the client with its command line; returns the exit status.
int clientMain(int argc, char** argv);

} // namespace wm
