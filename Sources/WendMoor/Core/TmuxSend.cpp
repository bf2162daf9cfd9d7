#include "TmuxSend.hpp"

#include "TmuxManager.hpp"

#include <algorithm>

namespace wm::TmuxSend {

namespace {

std::vector<std::string> sendKeysHead(const std::string& session) {
    return {"send-keys", "-t", TmuxManager::paneTarget(session)};
}

// A UTF-8 continuation byte (10xxxxxx).
bool isContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The failure for a step tmux did not take: no tmux, no session, or tmux
// refused the command.
std::string failure(const std::string& session, const char* what) {
    if (!TmuxManager::findTmux())
        return "tmux not found";
    if (!TmuxManager::hasSession(session))
        return "tmux session not found: " + session;
    return std::string("tmux did not take the ") + what;
}

} // namespace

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

std::vector<std::string> cancelCopyModeArguments(const std::string& session) {
    auto args = sendKeysHead(session);
    args.insert(args.end(), {"-X", "cancel"});
    return args;
}

std::vector<std::string> keysArguments(const std::string& session,
                                       const std::vector<std::string>& keys) {
    auto args = sendKeysHead(session);
    args.push_back("--");
    for (const auto& key : keys)
        args.push_back(literalArgument(key));
    return args;
}

std::vector<std::string> textArguments(const std::string& session, const std::string& text) {
    auto args = sendKeysHead(session);
    args.insert(args.end(), {"-l", "--", literalArgument(text)});
    return args;
}

std::optional<std::string> refusal(const std::vector<std::string>& keys, const std::string& text) {
    if (text.find('\0') != std::string::npos)
        return "text holds a NUL character";
    for (const auto& key : keys)
        if (key.find('\0') != std::string::npos)
            return "keys hold a NUL character";
    return std::nullopt;
}

std::optional<std::string> send(const std::string& session, const std::vector<std::string>& keys,
                                const std::string& text) {
    if (auto refused = refusal(keys, text))
        return refused;
    if (!TmuxManager::findTmux())
        return "tmux not found";
    // Fails harmlessly when the pane is not in copy mode.
    TmuxManager::run(cancelCopyModeArguments(session));
    if (!keys.empty() && !TmuxManager::run(keysArguments(session, keys)))
        return failure(session, "keys");
    for (std::string_view piece : pieces(text))
        if (!TmuxManager::run(textArguments(session, std::string(piece))))
            return failure(session, "text");
    return std::nullopt;
}

} // namespace wm::TmuxSend
