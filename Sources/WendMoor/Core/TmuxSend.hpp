// Typing into a tmux pane for the socket server's "send" request.
//
// What one request asks for (keys, then text, then keys) reaches tmux as one
// command list in one run, so that nothing of another send can come between
// its parts and no failure can leave it half done: tmux runs the list as a
// whole and stops at the first command that fails. Text longer than one tmux
// command can hold is first loaded, piece by piece, into a paste buffer of
// the send's own, which the command list then pastes; loading types nothing.
//
// tmux reads its own argument list again: an argument that ends in ";" ends
// the tmux command there (the rest would run as a new command), and an
// argument starting with "-" is an option. Text and key names from a client
// are therefore placed after "--", and a trailing ";" is written "\;", which
// tmux takes as a literal ";". The session always comes from the cell.
#pragma once

#include "ProcessRunner.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm::TmuxSend {

// Most bytes of text in one tmux command.
inline constexpr std::size_t kPieceBytes = 8192;
// Most bytes of arguments in one tmux run; tmux refuses a command message of
// 16 KiB or more.
inline constexpr std::size_t kCommandBytes = 12288;

// What one send asks for, in this order.
struct Input {
    std::vector<std::string> keysBefore; // named keys, pressed first
    std::string text;                    // typed character for character
    std::vector<std::string> keysAfter;  // named keys, pressed last
};

// The argument tmux reads back as exactly `text`.
std::string literalArgument(const std::string& text);

// The text cut into pieces of at most `limit` bytes, never inside a UTF-8
// character (bytes that are not UTF-8 count as characters of their own).
std::vector<std::string_view> pieces(std::string_view text, std::size_t limit = kPieceBytes);

// "send-keys -t <target> -l -- <text>": the text typed character for character.
std::vector<std::string> textArguments(const std::string& session, const std::string& text);

// The one command list that carries the input out on the session's pane:
// "copy-mode -q" (leaves copy mode, or any other mode, so that what follows
// reaches the program), the keys before, a pause of 0.1 s ("run-shell -d")
// when text follows them, the text typed ("send-keys -l"), or pasted
// unchanged from `buffer` and the buffer deleted ("paste-buffer -d -r"), then
// the keys after. Empty parts are left out.
std::vector<std::string> commandList(const std::string& session, const Input& input,
                                     const std::optional<std::string>& buffer = std::nullopt);

// "set-buffer [-a] -b <buffer> -- <piece>": loads (or appends) a piece of text.
std::vector<std::string> loadArguments(const std::string& buffer, std::string_view piece,
                                       bool append);

// True when the text has to go through a paste buffer: the command list
// with the text in it would be too long for one tmux run.
bool needsBuffer(const std::string& session, const Input& input);

// Why a send cannot be carried out before anything is typed (a NUL byte,
// which tmux would stop at); nullopt when it can.
std::optional<std::string> refusal(const Input& input);

// How one send may run.
struct Conditions {
    ChildEnvironment environment;
    // No tmux run goes on past this moment; one that would have too little
    // time is not started.
    std::chrono::steady_clock::time_point deadline;
    // Asked right before the command list that types is run: false abandons
    // the send, and nothing is typed.
    std::function<bool()> stillWanted;
};

struct Result {
    enum class Outcome {
        typed,     // tmux took the whole command list
        failed,    // nothing was typed (or tmux did not answer); see `failure`
        abandoned, // not carried out: no longer wanted, or no time left
    } outcome = Outcome::failed;
    std::string failure; // "tmux did not answer", "tmux session not found: ..."
};

// The failure of a send to a session that is not there.
std::string noSession(const std::string& session);

// Carries the input out on the session's pane. Blocks while tmux runs.
Result send(const std::string& session, const Input& input, const Conditions& conditions);

} // namespace wm::TmuxSend
