#include "CLISessionWait.hpp"

#include "TmuxManager.hpp"
#include "Uuid.hpp"

#include <algorithm>
#include <thread>

namespace wm::CLISessionWait {

namespace {

using namespace std::chrono_literals;

// Between two probes for a session that is not there yet.
constexpr auto kProbeStep = 10ms;

} // namespace

std::vector<std::string> newTerminalCells(const CLIResponse& reply) {
    std::vector<std::string> ids;
    if (reply.cell && reply.cell->type == "terminal")
        ids.push_back(reply.cell->id);
    if (reply.rows)
        for (const auto& row : *reply.rows)
            for (const auto& cell : row.cells)
                if (cell.type == "terminal")
                    ids.push_back(cell.id);
    return ids;
}

Found awaitSession(const std::string& session, Deadline deadline,
                   const ChildEnvironment& environment) {
    if (!TmuxManager::findTmux(environment))
        return Found::undecided;
    const std::vector<std::string> probe{"has-session", "-t", TmuxManager::sessionTarget(session)};
    // Only tmux's own "no" makes the session absent: a wait whose time went
    // before tmux could be asked (earlier sends to the cell took it), or
    // whose probes could not run, decides nothing.
    bool saidAbsent = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return saidAbsent ? Found::absent : Found::undecided;
        auto limit = std::min(left, TmuxManager::kCommandLimit);
        auto result = TmuxManager::output(probe, environment, limit);
        // Cut short by the deadline rather than by tmux's own limit: only
        // the wait is over, and tmux's last word holds.
        if (result && result->timedOut) {
            if (limit == TmuxManager::kCommandLimit)
                return Found::noAnswer;
            return saidAbsent ? Found::absent : Found::undecided;
        }
        if (result && result->status == 0)
            return Found::present;
        saidAbsent = result && result->launched;
        std::this_thread::sleep_for(kProbeStep);
    }
}

void awaitSessions(const std::vector<std::string>& cellIDs, Deadline deadline,
                   const ChildEnvironment& environment) {
    for (const auto& id : cellIDs)
        if (awaitSession(std::string(kSessionPrefix) + id, deadline, environment) ==
            Found::noAnswer)
            return;
}

} // namespace wm::CLISessionWait
