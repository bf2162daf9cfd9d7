#include "TmuxCapture.hpp"

#include "TmuxManager.hpp"

namespace wm::TmuxCapture {

std::vector<std::string> arguments(const std::string& session, std::optional<int64_t> scrollback) {
    std::vector<std::string> args{"capture-pane", "-p", "-t", TmuxManager::paneTarget(session)};
    if (scrollback && *scrollback >= 1) {
        args.push_back("-S");
        args.push_back("-" + std::to_string(*scrollback));
    }
    return args;
}

std::string capture(const std::string& session, std::optional<int64_t> scrollback) {
    auto result = TmuxManager::output(arguments(session, scrollback));
    return result ? result->output : "";
}

} // namespace wm::TmuxCapture
