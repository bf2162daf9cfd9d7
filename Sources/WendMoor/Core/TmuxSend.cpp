#include "TmuxSend.hpp"

#include "TmuxManager.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace wm::TmuxSend {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A tmux run is not started with less time than this left: on a busy
// machine it could not answer in time, and a run cut short may still be
// carried out by tmux afterwards.
constexpr auto kLeastRunTime = 500ms;
// The clean-up of a paste buffer left behind is given this long.
constexpr auto kCleanUpLimit = 500ms;

const char* const kNoAnswer = "tmux did not answer";
// Seconds between the keys pressed before a text and the text.
const char* const kKeysSettle = "0.1";

// A UTF-8 continuation byte (10xxxxxx).
bool isContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::size_t argumentBytes(const std::vector<std::string>& arguments) {
    std::size_t bytes = 0;
    for (const auto& argument : arguments)
        bytes += argument.size() + 1;
    return bytes;
}

void append(std::vector<std::string>& list, std::vector<std::string> command) {
    if (!list.empty())
        list.push_back(";");
    list.insert(list.end(), std::make_move_iterator(command.begin()),
                std::make_move_iterator(command.end()));
}

std::vector<std::string> keysArguments(const std::string& session,
                                       const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", TmuxManager::paneTarget(session), "--"};
    for (const auto& key : keys)
        args.push_back(literalArgument(key));
    return args;
}

// A paste buffer name no other send uses.
std::string newBufferName() {
    static std::atomic<unsigned long> next{0};
    return "wm-send-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

// Runs tmux within the time left; a run that would have too little time is
// not started (nullopt).
std::optional<ProcessResult> runWithin(const std::vector<std::string>& arguments,
                                       const Conditions& conditions) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(conditions.deadline - Clock::now());
    if (left < kLeastRunTime)
        return std::nullopt;
    auto result = TmuxManager::output(arguments, conditions.environment,
                                      std::min(left, TmuxManager::kCommandLimit));
    return result.value_or(ProcessResult{});
}

Result failed(std::string why) {
    return {Result::Outcome::failed, std::move(why)};
}

// Why a run that tmux did not take failed: no session, or tmux refused it.
Result diagnose(const std::string& session, const Conditions& conditions) {
    auto probe = runWithin({"has-session", "-t", TmuxManager::sessionTarget(session)}, conditions);
    if (!probe || probe->timedOut)
        return failed(kNoAnswer);
    if (probe->launched && probe->status != 0)
        return failed(noSession(session));
    return failed("tmux did not take the input");
}

// Best effort: a paste buffer that no command list will paste.
void dropBuffer(const std::string& buffer, const Conditions& conditions) {
    TmuxManager::output({"delete-buffer", "-b", buffer}, conditions.environment, kCleanUpLimit);
}

} // namespace

std::string noSession(const std::string& session) {
    return "tmux session not found: " + session;
}

std::string literalArgument(const std::string& text) {
    if (text.empty() || text.back() != ';')
        return text;
    return text.substr(0, text.size() - 1) + "\\;";
}

std::vector<std::string_view> pieces(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t cut = std::min(limit, text.size());
        // Back up to the first byte of a character. A run of continuation
        // bytes longer than a character is not UTF-8 and may be cut anywhere.
        if (cut < text.size()) {
            std::size_t start = cut;
            while (start > 0 && cut - start < 3 && isContinuation(text[start]))
                --start;
            if (start > 0 && !isContinuation(text[start]))
                cut = start;
        }
        out.push_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    return out;
}

std::vector<std::string> textArguments(const std::string& session, const std::string& text) {
    return {"send-keys", "-t", TmuxManager::paneTarget(session), "-l", "--", literalArgument(text)};
}

std::vector<std::string> commandList(const std::string& session, const Input& input,
                                     const std::optional<std::string>& buffer) {
    const std::string pane = TmuxManager::paneTarget(session);
    std::vector<std::string> list{"copy-mode", "-q", "-t", pane};
    if (!input.keysBefore.empty())
        append(list, keysArguments(session, input.keysBefore));
    // The program takes keys such as C-c or Escape in its own time; text that
    // came with them would be lost to the interrupt or read as part of an
    // escape sequence. tmux waits a moment itself, so the list stays one run.
    if (!input.keysBefore.empty() && (buffer || !input.text.empty()))
        append(list, {"run-shell", "-d", kKeysSettle});
    if (buffer)
        append(list, {"paste-buffer", "-d", "-r", "-b", *buffer, "-t", pane});
    else if (!input.text.empty())
        append(list, textArguments(session, input.text));
    if (!input.keysAfter.empty())
        append(list, keysArguments(session, input.keysAfter));
    return list;
}

std::vector<std::string> loadArguments(const std::string& buffer, std::string_view piece,
                                       bool append) {
    std::vector<std::string> args{"set-buffer"};
    if (append)
        args.push_back("-a");
    args.insert(args.end(), {"-b", buffer, "--", literalArgument(std::string(piece))});
    return args;
}

bool needsBuffer(const std::string& session, const Input& input) {
    return input.text.size() > kPieceBytes ||
           argumentBytes(commandList(session, input)) > kCommandBytes;
}

std::optional<std::string> refusal(const Input& input) {
    if (input.text.find('\0') != std::string::npos)
        return "text holds a NUL character";
    for (const auto* keys : {&input.keysBefore, &input.keysAfter})
        for (const auto& key : *keys)
            if (key.find('\0') != std::string::npos)
                return "keys hold a NUL character";
    return std::nullopt;
}

Result send(const std::string& session, const Input& input, const Conditions& conditions) {
    if (auto refused = refusal(input))
        return failed(*refused);
    if (!TmuxManager::findTmux(conditions.environment))
        return failed("tmux not found");
    std::optional<std::string> buffer;
    if (needsBuffer(session, input)) {
        buffer = newBufferName();
        bool first = true;
        for (std::string_view piece : pieces(input.text)) {
            auto loaded = runWithin(loadArguments(*buffer, piece, !first), conditions);
            first = false;
            if (loaded && loaded->launched && loaded->status == 0)
                continue;
            dropBuffer(*buffer, conditions);
            if (!loaded)
                return {Result::Outcome::abandoned, ""};
            return failed(loaded->timedOut ? kNoAnswer : "tmux did not take the text");
        }
    }
    std::optional<ProcessResult> typed;
    if (!conditions.stillWanted || conditions.stillWanted())
        typed = runWithin(commandList(session, input, buffer), conditions);
    if (!typed) {
        if (buffer)
            dropBuffer(*buffer, conditions);
        return {Result::Outcome::abandoned, ""};
    }
    // Timed out: tmux runs the whole list once it answers, or never.
    if (typed->timedOut)
        return failed(kNoAnswer);
    // With nothing to type, leaving copy mode was all there was to do, and
    // a pane that was not there had nothing to leave.
    bool nothingToType = input.keysBefore.empty() && input.text.empty() && input.keysAfter.empty();
    if ((typed->launched && typed->status == 0) || nothingToType)
        return {Result::Outcome::typed, ""};
    if (buffer)
        dropBuffer(*buffer, conditions);
    return diagnose(session, conditions);
}

} // namespace wm::TmuxSend
