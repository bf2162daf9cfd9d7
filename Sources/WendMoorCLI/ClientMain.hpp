#pragma once

namespace wm {
// Runs the client with its command line; returns the exit status.
int clientMain(int argc, char** argv);
} // namespace wm
