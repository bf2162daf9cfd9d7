// Child processes: an absolute path and an argument vector, never a shell,
// never a search of PATH; standard error to the null device.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace wm {

struct ProcessResult {
    bool launched = false;
    int status = -1;       // exit status when it exited normally, else -1
    std::string output;    // standard output when captured
    bool timedOut = false; // killed at its time limit (status is then -1)
    bool stopped = false;  // killed because its caller stopped waiting (status -1)
};

// A child's whole environment: "NAME=value" entries.
using ChildEnvironment = std::vector<std::string>;

namespace ProcessRunner {
// Our own environment without TMUX (children address the tmux server named
// by TMUX_TMPDIR, never the one this process may have been started in), read
// now. Reading the process environment races with setenv, so threads other
// than the main one are handed an environment built on it instead.
ChildEnvironment inheritedEnvironment();

// Runs `path` with `arguments` (argv[0] is added) and waits. Standard output
// is read to its end before the wait when `captureOutput`, else discarded.
ProcessResult run(const std::string& path, const std::vector<std::string>& arguments,
                  bool captureOutput = false);
// The same with the child's whole environment given.
ProcessResult run(const std::string& path, const std::vector<std::string>& arguments,
                  const ChildEnvironment& environment, bool captureOutput = false);

// The same, waiting at most `limit` in all (reading the output included); a
// child still running then is killed and reaped, and the result has status -1
// and `timedOut` set. A stop requested through `stop` ends the wait early the
// same way (within a few milliseconds), with `stopped` set instead.
ProcessResult run(const std::string& path, const std::vector<std::string>& arguments,
                  const ChildEnvironment& environment, bool captureOutput,
                  std::chrono::milliseconds limit, std::stop_token stop = {});

// Whether our child `pid` has ended, looked at without reaping it: whoever
// watches it reaps it and reports the exit. Also true once it was reaped.
bool childEnded(pid_t pid);

// Starts the child and returns at once; a detached reaper waits for it, so
// no zombie is left behind. False when it could not be started.
bool spawnDetached(const std::string& path, const std::vector<std::string>& arguments);
} // namespace ProcessRunner

} // namespace wm
