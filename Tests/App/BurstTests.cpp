// Cells made and closed in bursts by many clients at once, as busy agents
// do: the tmux server and every unrelated job must live through it, and no
// closed cell's session may stay behind or come back.
#include "AppHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using wm::test::AppHarness;
using wm::test::trimmed;
using wm::test::waitUntil;

namespace {

constexpr const char* kLongJob = "sleep 100000";
// Each burst: this many clients at once, each making a row of this many
// cells and closing them again.
constexpr int kBurstClients = 12;
constexpr int kBurstCells = 12;
// Bursts per test, each against a fresh application and tmux server.
constexpr int kRounds = 2;
// Other tmux clients keeping the server busy meanwhile.
constexpr int kLoadClients = 6;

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
            return waitUntil([&] { return app.paneCommand(cellID) == "sleep"; }, 3s);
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

std::set<std::string> rowIDs(const AppHarness& app) {
    std::set<std::string> ids;
    auto rows = app.rows();
    for (size_t r = 0; rows.is_array() && r < rows.size(); ++r)
        ids.insert(rows[r]["id"].get<std::string>());
    return ids;
}

// Closes every cell of the rows not in `keep` (left by requests that timed
// out while the app was busy); their terminal ids.
std::vector<std::string> closeRowsBut(const AppHarness& app, const std::set<std::string>& keep) {
    std::vector<std::string> closed;
    auto rows = app.rows();
    for (size_t r = 0; rows.is_array() && r < rows.size(); ++r) {
        if (keep.count(rows[r]["id"].get<std::string>()))
            continue;
        for (const auto& cell : rows[r]["cells"]) {
            app.client({"close", cell["id"]});
            if (cell["type"] == "terminal")
                closed.push_back(cell["id"]);
        }
    }
    return closed;
}

// Other tmux clients keeping the server busy (as other agents' commands
// do) while it lives: each makes and kills a session of its own in a loop.
class ServerLoad {
  public:
    ServerLoad(const AppHarness& app, int clients) {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, &app, c] {
                std::string name = "load-" + std::to_string(c);
                while (!done_) {
                    app.tmux({"new-session", "-d", "-s", name, "-x", "200", "-y", "50"});
                    app.tmux({"kill-session", "-t", "=" + name});
                }
            });
    }
    ~ServerLoad() {
        done_ = true;
        for (auto& thread : threads_)
            thread.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> threads_;
};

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

// A file under /proc; empty when its process is gone, even halfway through
// the read (which a stream would throw for).
std::string procFile(const std::filesystem::path& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(count));
    ::close(fd);
    return count < 0 ? std::string() : text;
}

// Whether a tmux client of the cell, started by the app, runs (a child
// "new-session" whose command line names the cell's session).
bool clientStarted(const AppHarness& app, const std::string& cellID) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = procFile(entry.path() / "stat");
        // "pid (name) state ppid ...": the name may hold spaces.
        auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(nameEnd + 1));
        std::string state;
        pid_t parent = 0;
        if (!(rest >> state >> parent) || parent != app.pid())
            continue;
        std::string text = procFile(entry.path() / "cmdline");
        // The app's own has-session probes name the session too.
        if (text.find("new-session") != std::string::npos &&
            text.find("wm-" + cellID) != std::string::npos)
            return true;
    }
    return false;
}

// The long jobs run on, tmux's server with them, "list" calls them running,
// and no closed cell keeps (or gets back) a session.
void expectJobsAliveAndClosedSessionsGone(const AppHarness& app,
                                          const std::vector<std::string>& jobs,
                                          const std::vector<std::string>& closed,
                                          size_t rowsBefore) {
    ASSERT_TRUE(app.running()) << "the application ended";
    for (const auto& id : jobs) {
        EXPECT_EQ(app.paneCommand(id), "sleep") << "the long job in " << id << " is gone";
        EXPECT_TRUE(reportedRunning(app, id)) << id << " is not reported running";
    }
    EXPECT_TRUE(waitUntil([&] { return survivingSessions(app, closed).empty(); }, 20s))
        << survivingSessions(app, closed).size() << " sessions of closed cells are left";
    // Once no client of theirs is left, none can come back.
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::none_of(closed.begin(), closed.end(),
                                [&](const std::string& id) { return clientStarted(app, id); });
        },
        30s));
    EXPECT_TRUE(survivingSessions(app, closed).empty());
    EXPECT_EQ(app.rows().size(), rowsBefore) << app.rows().dump();
}

// The app's tmux server held stopped, as a busy server stalls new clients;
// it runs again when this goes.
class StoppedServer {
  public:
    explicit StoppedServer(const AppHarness& app) {
        pid_ = std::atoi(trimmed(app.tmux({"display-message", "-p", "#{pid}"}).out).c_str());
        if (pid_ > 0)
            kill(pid_, SIGSTOP);
    }
    ~StoppedServer() { resume(); }
    bool stopped() const { return pid_ > 0; }
    void resume() {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// A new row of `cells` terminal cells; their ids, the row's own first.
std::vector<std::string> makeRow(const AppHarness& app, int cells) {
    std::string rowID = trimmed(app.client({"new-row"}).out);
    std::vector<std::string> ids{firstCellOf(app, rowID)};
    for (int i = 1; i < cells; ++i)
        ids.push_back(trimmed(app.client({"new-cell", "--row", rowID}).out));
    return ids;
}

bool clientsStarted(const AppHarness& app, const std::vector<std::string>& ids) {
    return waitUntil(
        [&] {
            return std::all_of(ids.begin(), ids.end(),
                               [&](const std::string& id) { return clientStarted(app, id); });
        },
        20s);
}

// The application with one long job running in a row of its own.
class BurstTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(app.launch());
        jobs.push_back(startLongJob(app));
        ASSERT_FALSE(jobs[0].empty()) << "no long job started";
        rowsBefore = app.rows().size();
    }

    AppHarness app;
    std::vector<std::string> jobs;
    size_t rowsBefore = 0;
};

TEST_F(BurstTest, CellsClosedWhileTmuxIsBusyLeaveTheServerAlive) {
    StoppedServer server(app);
    ASSERT_TRUE(server.stopped());
    auto closed = makeRow(app, 6);
    ASSERT_TRUE(clientsStarted(app, closed));
    for (const auto& id : closed)
        ASSERT_EQ(app.client({"close", id}).status, 0) << id;
    server.resume();
    expectJobsAliveAndClosedSessionsGone(app, jobs, closed, rowsBefore);
}

// Quitting ends the clients, not the sessions, and waits for clients that
// are still starting; the next launch finds every cell's session.
TEST(Burst, QuitWhileTmuxIsBusyKeepsTheServerAndTheSessions) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    std::string job = startLongJob(app);
    ASSERT_FALSE(job.empty()) << "no long job started";
    StoppedServer server(app);
    ASSERT_TRUE(server.stopped());
    auto kept = makeRow(app, 5);
    ASSERT_TRUE(clientsStarted(app, kept));
    kill(app.pid(), SIGTERM);
    server.resume();
    EXPECT_EQ(app.awaitExit(30s), 0);
    EXPECT_EQ(app.paneCommand(job), "sleep") << "the long job is gone";
    for (const auto& id : kept)
        EXPECT_TRUE(waitUntil([&] { return app.hasSession(id); }, 10s)) << id;

    ASSERT_TRUE(app.launch());
    EXPECT_TRUE(reportedRunning(app, job));
    EXPECT_EQ(app.paneCommand(job), "sleep");
    for (const auto& id : kept)
        EXPECT_TRUE(reportedRunning(app, id)) << id;
}

TEST(Burst, ManyClientsMakingAndClosingRowsLeaveTmuxAndOtherJobsAlone) {
    SKIP_WITHOUT_DISPLAY();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        AppHarness app;
        ASSERT_TRUE(app.launch());
        std::vector<std::string> jobs{startLongJob(app), startLongJob(app)};
        for (const auto& id : jobs)
            ASSERT_FALSE(id.empty()) << "no long job started";
        auto rowsBefore = rowIDs(app);
        std::vector<std::string> closed;
        {
            ServerLoad load(app, kLoadClients);
            closed = burst(app, kBurstClients, kBurstCells);
        }
        auto left = closeRowsBut(app, rowsBefore);
        closed.insert(closed.end(), left.begin(), left.end());
        expectJobsAliveAndClosedSessionsGone(app, jobs, closed, rowsBefore.size());
    }
}

TEST_F(BurstTest, CellsClosedRightAfterNewCellLeaveNoSession) {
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
