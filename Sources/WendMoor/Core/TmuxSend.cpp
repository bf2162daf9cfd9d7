#include "TmuxSend.hpp"

#include "TmuxCapture.hpp"
#include "TmuxManager.hpp"

namespace wm::TmuxSend {

std::string literalArgument(const std::string& text) {
    if (text.empty() || text.back() != ';')
        return text;
    return text.substr(0, text.size() - 1) + "\\;";
}

static std::vector<std::string> sendKeysHead(const std::string& session) {
    return {"send-keys", "-t", TmuxCapture::exactTarget(session)};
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

void send(const std::string& session, const std::vector<std::string>& keys,
          const std::string& text) {
    TmuxManager::run(cancelCopyModeArguments(session));
    if (!keys.empty())
        TmuxManager::run(keysArguments(session, keys));
    if (!text.empty())
        TmuxManager::run(textArguments(session, text));
}

} // namespace wm::TmuxSend
