// Typing into a tmux pane for the socket server's "send" request.
//
// tmux reads its own argument list again: an argument that ends in ";" ends
// the tmux command there (the rest would run as a new command), and an
// argument starting with "-" is an option. Text and key names from a client
// are therefore placed after "--", and a trailing ";" is written "\;", which
// tmux takes as a literal ";". The session always comes from the cell.
#pragma once

#include <string>
#include <vector>

namespace wm::TmuxSend {

// The argument tmux reads back as exactly `text`.
std::string literalArgument(const std::string& text);

// "send-keys -t <target> -X cancel": leaves copy mode.
std::vector<std::string> cancelCopyModeArguments(const std::string& session);
// "send-keys -t <target> -- <keys...>": named keys, in order.
std::vector<std::string> keysArguments(const std::string& session,
                                       const std::vector<std::string>& keys);
// "send-keys -t <target> -l -- <text>": the text typed character for character.
std::vector<std::string> textArguments(const std::string& session, const std::string& text);

// Runs the three steps one after the other (keys and text only when present
// and not empty); results are ignored. Blocks while tmux runs.
void send(const std::string& session, const std::vector<std::string>& keys,
          const std::string& text);

} // namespace wm::TmuxSend
