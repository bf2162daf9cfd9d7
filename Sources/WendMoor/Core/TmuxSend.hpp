// Typing into a tmux pane for the socket server's "send" request.
//
// tmux reads its own argument list again: an argument that ends in ";" ends
// the tmux command there (the rest would run as a new command), and an
// argument starting with "-" is an option. Text and key names from a client
// are therefore placed after "--", and a trailing ";" is written "\;", which
// tmux takes as a literal ";". The session always comes from the cell.
//
// tmux refuses a command longer than its message limit, so text goes in
// pieces well below it, cut between characters, typed one after the other.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm::TmuxSend {

// Most bytes of text typed by one tmux command.
inline constexpr std::size_t kPieceBytes = 8192;

// The argument tmux reads back as exactly `text`.
std::string literalArgument(const std::string& text);

// The text cut into pieces of at most `limit` bytes, never inside a UTF-8
// character (bytes that are not UTF-8 count as characters of their own).
std::vector<std::string_view> pieces(std::string_view text, std::size_t limit = kPieceBytes);

// "send-keys -t <target> -X cancel": leaves copy mode.
std::vector<std::string> cancelCopyModeArguments(const std::string& session);
// "send-keys -t <target> -- <keys...>": named keys, in order.
std::vector<std::string> keysArguments(const std::string& session,
                                       const std::vector<std::string>& keys);
// "send-keys -t <target> -l -- <text>": the text typed character for character.
std::vector<std::string> textArguments(const std::string& session, const std::string& text);

// Why a send cannot be carried out before anything is typed (a NUL byte,
// which tmux would stop at); nullopt when it can.
std::optional<std::string> refusal(const std::vector<std::string>& keys, const std::string& text);

// Leaves copy mode (a failure there is harmless and not reported), presses
// the keys, then types the text, each step waited for. nullopt when tmux took
// every step; otherwise the failure, naming its cause. Blocks while tmux runs.
std::optional<std::string> send(const std::string& session, const std::vector<std::string>& keys,
                                const std::string& text);

} // namespace wm::TmuxSend
