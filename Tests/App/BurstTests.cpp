// Cells made and closed in bursts by many clients at once, as busy agents
// do: the tmux server and every unrelated job must live through it, and no
// closed cell's session may stay behind or come back.
#include "AppHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using wm::test::AppHarness;
using wm::test::trimmed;
using wm::test::waitUntil;

namespace {

constexpr const char* kLongJob = "sleep 100000";

// The command running in the cell's pane, as tmux reports it.
std::string paneCommand(const AppHarness& app, const std::string& cellID) {
    return trimmed(
        app.tmux({"display-message", "-p", "-t", "=wm-" + cellID + ":", "#{pane_current_command}"})
            .out);
}

// The id of the first cell of the row with `rowID`; empty when none.
std::string firstCellOf(const AppHarness& app, const std::string& rowID) {
    std::string id;
    waitUntil(
        [&] {
            auto rows = app.rows();
            if (!rows.is_array())
                return false; // the client may time out while the app is busy
            for (const auto& row : rows)
                if (row["id"] == rowID && !row["cells"].empty())
                    id = row["cells"][0]["id"];
            return true;
        },
        10s);
    return id;
}

// The cell's `isRunning` as "list" reports it (false when the cell is gone).
bool reportedRunning(const AppHarness& app, const std::string& cellID) {
    auto rows = app.rows();
    if (!rows.is_array())
        return false;
    for (const auto& row : rows)
        for (const auto& cell : row["cells"])
            if (cell["id"] == cellID)
                return cell.value("isRunning", false);
    return false;
}

// A new row whose terminal runs a long job; the cell's id.
std::string startLongJob(const AppHarness& app) {
    std::string rowID = trimmed(app.client({"new-row"}).out);
    std::string cellID = firstCellOf(app, rowID);
    if (cellID.empty() || !waitUntil([&] { return app.hasSession(cellID); }, 20s))
        return "";
    bool running = waitUntil(
        [&] {
            app.typeLine(cellID, kLongJob);
            return waitUntil([&] { return paneCommand(app, cellID) == "sleep"; }, 3s);
        },
        30s);
    return running ? cellID : "";
}

// One client's share of a burst: a row of `cells` cells (every fourth a
// notes cell), then every one of them closed again at once. The ids of the
// terminal cells it made.
std::vector<std::string> makeAndCloseRow(const AppHarness& app, int cells) {
    std::vector<std::string> terminals;
    std::vector<std::string> made;
    std::string rowID = trimmed(app.client({"new-row"}).out);
    std::string first = firstCellOf(app, rowID);
    if (!first.empty()) {
        terminals.push_back(first);
        made.push_back(first);
    }
    for (int i = 1; i < cells; ++i) {
        bool notes = i % 4 == 0;
        std::string id = trimmed(
            app.client({"new-cell", "--row", rowID, "--type", notes ? "notes" : "terminal"}).out);
        if (id.size() != 36)
            continue;
        if (!notes)
            terminals.push_back(id);
        if (std::find(made.begin(), made.end(), id) == made.end())
            made.push_back(id);
    }
    for (const auto& id : made)
        app.client({"close", id});
    return terminals;
}

// The terminal ids of `clients` clients each making and closing a row at
// the same moment.
std::vector<std::string> burst(const AppHarness& app, int clients, int cells) {
    std::vector<std::vector<std::string>> made(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back(
            [&, c] { made[static_cast<size_t>(c)] = makeAndCloseRow(app, cells); });
    for (auto& thread : threads)
        thread.join();
    std::vector<std::string> all;
    for (const auto& ids : made)
        all.insert(all.end(), ids.begin(), ids.end());
    return all;
}

// The closed cells whose sessions still exist.
std::vector<std::string> survivingSessions(const AppHarness& app,
                                           const std::vector<std::string>& closed) {
    auto names = app.sessions();
    std::set<std::string> listed(names.begin(), names.end());
    std::vector<std::string> left;
    for (const auto& id : closed)
        if (listed.count("wm-" + id))
            left.push_back(id);
    return left;
}

// The long jobs run on, tmux's server with them, "list" calls them running,
// and no closed cell keeps (or gets back) a session.
void expectJobsAliveAndClosedSessionsGone(const AppHarness& app,
                                          const std::vector<std::string>& jobs,
                                          const std::vector<std::string>& closed,
                                          size_t rowsBefore) {
    ASSERT_TRUE(app.running()) << "the application ended";
    for (const auto& id : jobs) {
        EXPECT_EQ(paneCommand(app, id), "sleep") << "the long job in " << id << " is gone";
        EXPECT_TRUE(reportedRunning(app, id)) << id << " is not reported running";
    }
    EXPECT_TRUE(waitUntil([&] { return survivingSessions(app, closed).empty(); }, 20s))
        << survivingSessions(app, closed).size() << " sessions of closed cells are left";
    // None comes back once they are gone.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(survivingSessions(app, closed).empty());
    EXPECT_EQ(app.rows().size(), rowsBefore) << app.rows().dump();
}

TEST(Burst, ManyClientsMakingAndClosingRowsLeaveTmuxAndOtherJobsAlone) {
    SKIP_WITHOUT_DISPLAY();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        AppHarness app;
        ASSERT_TRUE(app.launch());
        std::vector<std::string> jobs{startLongJob(app), startLongJob(app)};
        for (const auto& id : jobs)
            ASSERT_FALSE(id.empty()) << "no long job started";
        size_t rowsBefore = app.rows().size();
        auto closed = burst(app, 16, 20);
        expectJobsAliveAndClosedSessionsGone(app, jobs, closed, rowsBefore);
    }
}

TEST(Burst, CellsClosedRightAfterNewCellLeaveNoSession) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    std::vector<std::string> jobs{startLongJob(app)};
    ASSERT_FALSE(jobs[0].empty()) << "no long job started";
    size_t rowsBefore = app.rows().size();
    std::string rowID = trimmed(app.client({"new-row"}).out);
    std::vector<std::string> closed;
    for (int i = 0; i < 40; ++i) {
        std::string id = trimmed(app.client({"new-cell", "--row", rowID}).out);
        ASSERT_EQ(id.size(), 36u) << id;
        ASSERT_EQ(app.client({"close", id}).status, 0);
        closed.push_back(id);
    }
    // The row's own first cell goes too, and the row with it.
    std::string first = firstCellOf(app, rowID);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(app.client({"close", first}).status, 0);
    closed.push_back(first);
    expectJobsAliveAndClosedSessionsGone(app, jobs, closed, rowsBefore);
}

} // namespace
