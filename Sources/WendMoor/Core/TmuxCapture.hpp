// Reading a tmux pane's text for the socket server's "capture" request.
#pragma once

#include "ProcessRunner.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wm::TmuxCapture {

// "capture-pane -p -t <target>", plus "-S -<n>" when `scrollback` is at
// least 1; a number beyond tmux's range ("a big number") asks for the whole
// history ("-S -").
std::vector<std::string> arguments(const std::string& session, std::optional<int64_t> scrollback);

// What a capture gave.
struct Result {
    std::string text;     // the pane's text; empty when tmux is missing or failed
    bool answered = true; // false when tmux did not answer within the limit
};

// The pane's text with that much history, waiting for tmux at most `limit`.
// Blocks its caller while tmux runs; callable from any thread.
Result capture(const std::string& session, std::optional<int64_t> scrollback,
               const ChildEnvironment& environment, std::chrono::milliseconds limit);

} // namespace wm::TmuxCapture
