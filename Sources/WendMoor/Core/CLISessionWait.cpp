#include "CLISessionWait.hpp"

#include "TmuxManager.hpp"
#include "Uuid.hpp"

#include <thread>

namespace wm::CLISessionWait {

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

void awaitSessions(const std::vector<std::string>& cellIDs,
                   std::chrono::steady_clock::time_point deadline) {
    if (cellIDs.empty() || !TmuxManager::findTmux())
        return;
    auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    };
    for (const auto& id : cellIDs) {
        const std::string session = std::string(kSessionPrefix) + id;
        while (remaining().count() > 0 && !TmuxManager::hasSession(session, remaining()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace wm::CLISessionWait
