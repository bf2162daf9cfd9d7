// An agent's command is carried out once and whole, or not at all: through
// the real client, application and tmux, as an agent drives them.
#include "ScriptTestSupport.hpp"

#include <CLIProtocol.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <future>
#include <iostream>
#include <optional>
#include <vector>

namespace wm::test {
namespace {

using Clock = std::chrono::steady_clock;

// Lines of the cell's screen and history that equal `line`.
int linesEqualTo(const AppHarness& app, const std::string& cellID, const std::string& line) {
    std::istringstream screen(app.capture(cellID));
    int count = 0;
    for (std::string each; std::getline(screen, each);)
        count += each == line;
    return count;
}

// Cells per row, as the client lists them.
std::vector<std::size_t> cellCounts(const AppHarness& app) {
    std::vector<std::size_t> counts;
    for (const auto& row : app.rows())
        counts.push_back(row["cells"].size());
    return counts;
}

// The application is stopped while clients send, make cells and rows; they
// give up, and once it goes on none of it is carried out. The agent's retry
// then runs its command exactly once.
TEST_F(ScriptTest, WhatClientsGaveUpOnIsNeverCarriedOut) {
    const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
    RunResult ready = told(app, {"send", id, "--text", "echo ready-$((1+1))", "--enter"});
    ASSERT_EQ(ready.status, 0) << ready.out;
    ASSERT_TRUE(screenShows(app, id, "\nready-2"));
    const auto before = cellCounts(app);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string tag = std::to_string(round);
        ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);
        std::vector<std::future<RunResult>> clients;
        for (int i = 0; i < 3; ++i)
            clients.push_back(std::async(std::launch::async, [&, i] {
                return app.client({"send", id, "--text",
                                   "echo gave-up-" + tag + std::to_string(i) + "-$((1+1))",
                                   "--enter"});
            }));
        clients.push_back(std::async(std::launch::async, [&] {
            return app.client({"new-cell", "--row", "1"});
        }));
        clients.push_back(std::async(std::launch::async, [&] { return app.client({"new-row"}); }));
        // Each gives up after its 5 s; the application goes on only then.
        for (auto& client : clients)
            EXPECT_EQ(client.get().status, 1);
        ASSERT_EQ(::kill(app.pid(), SIGCONT), 0);

        ASSERT_EQ(
            app.client({"send", id, "--text", "echo retry-" + tag + "-$((2+3))", "--enter"}).status,
            0);
        ASSERT_TRUE(screenShows(app, id, "\nretry-" + tag + "-5\n"));
        // Given time to do the requests it had when it stopped, it does none.
        EXPECT_FALSE(
            waitUntil([&] { return app.capture(id).find("gave-up") != std::string::npos; }, 1500ms))
            << app.capture(id);
        EXPECT_EQ(linesEqualTo(app, id, "retry-" + tag + "-5"), 1) << app.capture(id);
        EXPECT_EQ(cellCounts(app), before);
    }
}

// Two clients type a command line each into one cell at the same moment:
// two commands run, never one merged line.
TEST_F(ScriptTest, TwoCommandLinesAtOnceRunAsTwoCommands) {
    const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        auto left = std::async(std::launch::async, [&] {
            return app.client({"send", id, "--text", "echo left-$((" + n + "*2))", "--enter"});
        });
        auto right = std::async(std::launch::async, [&] {
            return app.client({"send", id, "--text", "echo right-$((" + n + "*3))", "--enter"});
        });
        ASSERT_EQ(left.get().status, 0);
        ASSERT_EQ(right.get().status, 0);
        EXPECT_TRUE(screenShows(app, id, "\nleft-" + std::to_string(i * 2) + "\n"))
            << app.capture(id);
        EXPECT_TRUE(screenShows(app, id, "\nright-" + std::to_string(i * 3) + "\n"))
            << app.capture(id);
    }
}

// Two clients send 40,000 characters each to one raw reader at once: each
// text arrives whole, one after the other.
TEST_F(ScriptTest, TwoLongTextsAtOnceArriveEachWhole) {
    const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
    std::string a, b;
    for (std::size_t i = 0; i < 40000; ++i) {
        a += i % 3 == 0 ? "\xC3\xA9" : std::string(1, static_cast<char>('a' + i % 11));
        b += i % 3 == 0 ? ";" : std::string(1, static_cast<char>('N' + i % 11));
    }
    const std::string file = app.home() + "/typed";
    RunResult reader =
        told(app, {"send", id, "--text",
                   "stty raw -echo; head -c " + std::to_string(a.size() + b.size()) + " > " + file,
                   "--enter"});
    ASSERT_EQ(reader.status, 0) << reader.out;
    ASSERT_TRUE(waitUntil([&] { return app.paneCommand(id) == "head"; }, 10s));
    auto first = std::async(std::launch::async, [&] {
        return app.client({"send", id, "--text", a});
    });
    auto second = std::async(std::launch::async, [&] {
        return app.client({"send", id, "--text", b});
    });
    EXPECT_EQ(first.get().status, 0);
    EXPECT_EQ(second.get().status, 0);
    ASSERT_TRUE(waitUntil([&] { return readFile(file).size() >= a.size() + b.size(); }, 10s))
        << readFile(file).size();
    const std::string typed = readFile(file);
    EXPECT_TRUE(typed == a + b || typed == b + a) << "the texts were interleaved";
}

// The first program an agent runs in a new cell reads exactly what it was
// sent: no key of the application's own reaches it.
TEST_F(ScriptTest, AProgramRightAfterNewCellReadsExactlyWhatWasSent) {
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
        // Short, so that the line does not wrap in a narrow cell.
        const std::string name = "got" + std::to_string(i);
        const std::string file = app.home() + "/" + name;
        ASSERT_EQ(app.client({"send", id, "--text", "cat >~/" + name, "--enter"}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return app.paneCommand(id) == "cat"; }, 10s));
        ASSERT_EQ(
            app.client({"send", id, "--text", "hello-" + std::to_string(i), "--enter"}).status, 0);
        ASSERT_EQ(app.client({"send", id, "--keys", "C-d"}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return app.paneCommand(id) != "cat"; }, 10s));
        EXPECT_EQ(readFile(file), "hello-" + std::to_string(i) + "\n");
        // A quick first command's output stays on the screen.
        EXPECT_TRUE(screenShows(app, id, "cat >~/" + name + "\nhello-" + std::to_string(i)))
            << app.capture(id);
    }
}

// Right after a relaunch, as soon as ping answers, a send to a restored
// cell arrives, while its view is still starting its session; here the
// session has to be made anew (its tmux server ended meanwhile).
TEST_F(ScriptTest, ASendRightAfterARelaunchArrives) {
    const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
    ASSERT_FALSE(id.empty());
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        app.stop(); // how a quit right after a launch ends is not this test's matter
        ASSERT_TRUE(app.killTmuxServer());
        ASSERT_TRUE(app.launch());
        const std::string n = std::to_string(round);
        RunResult sent = sendToStartingCell(
            app, id, {"send", id, "--text", "echo back-$((" + n + "*11))", "--enter"});
        EXPECT_EQ(sent.status, 0) << sent.out;
        EXPECT_TRUE(screenShows(app, id, "\nback-" + std::to_string(round * 11) + "\n"))
            << app.capture(id);
    }
}

// The cell's entry in a watch line, when the line lists it.
std::optional<nlohmann::json> cellIn(const std::string& line, const std::string& cellID) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("rows"))
        return std::nullopt;
    for (const auto& row : parsed["rows"])
        for (const auto& cell : row["cells"])
            if (cell["id"] == cellID)
                return cell;
    return std::nullopt;
}

// An agent that waits on watch for a job's end: the shell's exit is
// reported, at once rather than at the next 30-second poll (about 0.2 s on
// an idle machine; how soon depends on the load, so the bound is loose).
TEST_F(ScriptTest, WatchReportsAShellsExit) {
    const std::string output = app.home() + "/watched";
    RunResult started = app.run(
        "/bin/sh", {"-c", "\"$0\" watch > '" + output + "' 2>&1 & echo $!", WENDMOOR_CLIENT_PATH});
    const pid_t watcher = std::stoi(trimmed(started.out));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
        auto reported = [&](bool running) {
            std::istringstream lines(readFile(output));
            bool last = false, seen = false;
            for (std::string line; std::getline(lines, line);)
                if (auto cell = cellIn(line, id)) {
                    seen = true;
                    last = cell->value("isRunning", true);
                }
            return seen && last == running;
        };
        ASSERT_TRUE(waitUntil([&] { return reported(true); }, 10s)) << readFile(output);
        ASSERT_EQ(app.client({"send", id, "--text", "exit", "--enter"}).status, 0);
        auto sent = Clock::now();
        ASSERT_TRUE(waitUntil([&] { return reported(false); }, 10s)) << readFile(output);
        EXPECT_LT(Clock::now() - sent, 5s);
    }
    ::kill(watcher, SIGTERM);
}

} // namespace
} // namespace wm::test
