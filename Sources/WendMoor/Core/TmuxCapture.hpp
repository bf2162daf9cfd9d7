// Reading a tmux pane's text for the socket server's "capture" request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wm::TmuxCapture {

// "capture-pane -p -t <target>", plus "-S -<n>" when `scrollback` is at least 1.
std::vector<std::string> arguments(const std::string& session, std::optional<int64_t> scrollback);

// The pane's text with that much history; empty when tmux is missing or
// fails. Blocks its caller while tmux runs; callable from any thread.
std::string capture(const std::string& session, std::optional<int64_t> scrollback);

} // namespace wm::TmuxCapture
