/*
 * Builds a tmux "capture-pane" command for a session's pane and runs it through
 * TmuxManager::output under a time limit, turning the outcome into a Result.
 */
#include "TmuxCapture.hpp"

#include "TmuxManager.hpp"

#include <climits>

namespace wm::TmuxCapture {

std::vector<std::string> arguments(const std::string& session, std::optional<int64_t> scrollback) {
    std::vector<std::string> args{"capture-pane", "-p", "-t", TmuxManager::paneTarget(session)};
    if (scrollback && *scrollback >= 1) {
        args.push_back("-S");
        // A scrollback of 500 gives "-S -500"; anything above INT_MAX gives "-S -".
        args.push_back(*scrollback > INT_MAX ? "-" : "-" + std::to_string(*scrollback));
    }
    return args;
}

Result capture(const std::string& session, std::optional<int64_t> scrollback,
               const ChildEnvironment& environment, std::chrono::milliseconds limit) {
    auto result = TmuxManager::output(arguments(session, scrollback), environment, limit);
    // No tmux, or a child that could not be started, gives the default Result: empty text,
    // answered.
    if (!result)
        return {};
    // Killed at its limit: no text, and answered is false.
    if (result->timedOut)
        return {"", false};
    return {result->output, true};
}

} // namespace wm::TmuxCapture
