#include "TmuxCapture.hpp"

#include "ProcessRunner.hpp"
#include "TmuxManager.hpp"

namespace wm::TmuxCapture {

std::string exactTarget(const std::string& session) {
    return "=" + session + ":";
}

std::vector<std::string> arguments(const std::string& session, std::optional<int64_t> scrollback) {
    std::vector<std::string> args{"capture-pane", "-p", "-t", exactTarget(session)};
    if (scrollback && *scrollback >= 1) {
        args.push_back("-S");
        args.push_back("-" + std::to_string(*scrollback));
    }
    return args;
}

std::string capture(const std::string& session, std::optional<int64_t> scrollback) {
    std::optional<std::string> tmux = TmuxManager::findTmux();
    if (!tmux)
        return "";
    ProcessResult result = ProcessRunner::run(*tmux, arguments(session, scrollback), true);
    return result.launched ? result.output : "";
}

} // namespace wm::TmuxCapture
