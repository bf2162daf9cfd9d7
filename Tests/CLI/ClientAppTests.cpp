// What a script does with the real client against the real application and
// tmux: send right after making a cell, long and odd input, the order of keys
// and text, failures that are reported, and an application that is frozen.
#include "ScriptTestSupport.hpp"

#include <CLIProtocol.hpp>
#include <CLISocket.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace wm::test {
namespace {

// Everything the application writes back to `bytes`, on a raw connection;
// with `halfClose` the sending side is shut right after the request.
std::string rawExchange(const AppHarness& app, const std::string& bytes, bool halfClose = false) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = app.home() + "/.wend-moor/socket";
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    wm::sendAll(fd, bytes);
    if (halfClose)
        ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0)
            break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
        if (!halfClose && reply.find('\n') != std::string::npos)
            break;
    }
    ::close(fd);
    return reply;
}

// The first thing an agent does: make a cell and type into it at once.
TEST_F(ScriptTest, SendRightAfterNewCellArrivesEveryTime) {
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        RunResult added = app.client({"new-cell", "--row", "1"});
        ASSERT_EQ(added.status, 0);
        const std::string id = trimmed(added.out);
        ASSERT_EQ(app.client({"send", id, "--text", "echo mark-$((" + std::to_string(i) + "*7))-ok",
                              "--enter"})
                      .status,
                  0);
        EXPECT_TRUE(screenShows(app, id, "mark-" + std::to_string(i * 7) + "-ok"))
            << app.capture(id);
    }
}

TEST_F(ScriptTest, SendRightAfterNewRowArrives) {
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        RunResult added = app.client({"new-row"});
        ASSERT_EQ(added.status, 0);
        const std::string rowID = trimmed(added.out);
        std::string cellID;
        for (const auto& row : app.rows())
            if (row["id"] == rowID)
                cellID = row["cells"][0]["id"];
        ASSERT_FALSE(cellID.empty());
        RunResult sent = sendToStartingCell(
            app, cellID,
            {"send", cellID, "--text", "echo row-$((" + std::to_string(i) + "+40))-ok", "--enter"});
        ASSERT_EQ(sent.status, 0) << sent.out;
        EXPECT_TRUE(screenShows(app, cellID, "row-" + std::to_string(i + 40) + "-ok"))
            << app.capture(cellID);
    }
}

// Keys before the text are pressed before it, keys after it after it: the
// half-typed line is interrupted and the new one runs.
TEST_F(ScriptTest, KeysAndTextKeepTheCommandLinesOrder) {
    const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
    ASSERT_EQ(app.client({"send", id, "--text", "echo left-over"}).status, 0);
    ASSERT_EQ(
        app.client({"send", id, "--keys", "C-c", "--text", "echo o$((1+1))k", "--enter"}).status,
        0);
    EXPECT_TRUE(screenShows(app, id, "\no2k")) << app.capture(id);
    EXPECT_EQ(app.capture(id).find("\nleft-over"), std::string::npos) << app.capture(id);
}

// 40,000 characters of every width reach a raw reader byte for byte.
TEST_F(ScriptTest, LongTextArrivesWhole) {
    const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
    std::string text;
    for (std::size_t i = 0; i < 40000; ++i)
        text += i % 5 == 0   ? ";"
                : i % 5 == 1 ? "k"
                : i % 5 == 2 ? "\xC3\xA9"
                : i % 5 == 3 ? " "
                             : "\xE2\x82\xAC";
    const std::string file = app.home() + "/typed";
    ASSERT_EQ(app.client({"send", id, "--text",
                          "stty raw -echo; head -c " + std::to_string(text.size()) + " > " + file,
                          "--enter"})
                  .status,
              0);
    ASSERT_TRUE(waitUntil([&] { return app.paneCommand(id) == "head"; }, 10s))
        << app.paneCommand(id);
    RunResult sent = app.client({"send", id, "--text", text});
    EXPECT_EQ(sent.status, 0);
    ASSERT_TRUE(waitUntil([&] { return readFile(file).size() >= text.size(); }, 10s))
        << readFile(file).size() << " of " << text.size();
    const std::string typed = readFile(file);
    auto differ = std::mismatch(typed.begin(), typed.end(), text.begin(), text.end());
    EXPECT_TRUE(typed == text) << "sizes " << typed.size() << " and " << text.size()
                               << ", first difference at " << (differ.first - typed.begin()) << ": "
                               << typed.substr(differ.first - typed.begin(), 40);
}

// tmux would type only up to a NUL: nothing is typed and the send fails.
TEST_F(ScriptTest, TextWithANulIsRefusedAndTypesNothing) {
    const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
    RunResult first = told(app, {"send", id, "--text", "echo first-$((2+3))", "--enter"});
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_TRUE(screenShows(app, id, "first-5"));
    std::string reply = rawExchange(app, R"({"kind":"send","cell":")" + id +
                                             R"(","text":"echo nul\u0000-typed"})" + "\n");
    EXPECT_EQ(reply, "{\"error\":\"text holds a NUL character\",\"ok\":false}\n");
    EXPECT_EQ(rawExchange(app, std::string(R"({"kind":"ping"})") + '\0' + "x\n"),
              "{\"error\":\"invalid request JSON\",\"ok\":false}\n");
    ASSERT_EQ(app.client({"send", id, "--text", "echo after-$((3+4))", "--enter"}).status, 0);
    ASSERT_TRUE(screenShows(app, id, "after-7"));
    EXPECT_EQ(app.capture(id).find("nul"), std::string::npos) << app.capture(id);
}

// A cell whose session has gone: sends fail, and neither they nor closing
// the cell reach a session whose name merely begins with the cell's.
TEST_F(ScriptTest, ALookAlikeSessionIsNeverReached) {
    const std::string id = trimmed(app.client({"new-cell", "--row", "1"}).out);
    const std::string alike = "wm-" + id + "-other";
    ASSERT_EQ(app.tmux({"new-session", "-d", "-s", alike, "cat"}).status, 0);
    // The reply's wait for the session is bounded; a loaded machine may need longer.
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(id); }, 10s));
    ASSERT_EQ(app.tmux({"kill-session", "-t", "=wm-" + id}).status, 0);
    RunResult sent = app.client({"send", id, "--text", "never-here", "--enter"});
    EXPECT_EQ(sent.status, 1);
    EXPECT_EQ(app.client({"close", id}).status, 0);
    // The close's kill runs in the background; a second cell's kill after it
    // shows that it has had its turn.
    const std::string other = trimmed(app.client({"new-cell", "--row", "1"}).out);
    ASSERT_EQ(app.client({"close", other}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return !app.hasSession(other); }, 10s));
    EXPECT_EQ(app.tmux({"has-session", "-t", "=" + alike}).status, 0);
    EXPECT_EQ(app.tmux({"capture-pane", "-p", "-t", "=" + alike + ":"}).out.find("never-here"),
              std::string::npos);
}

// `echo '{"kind":"watch"}' | socat - UNIX-CONNECT:...` gets its snapshot.
TEST_F(ScriptTest, AHalfClosedWatchGetsItsSnapshotEveryTime) {
    for (int i = 0; i < 20; ++i) {
        std::string reply = rawExchange(app, "{\"kind\":\"watch\"}\n", true);
        auto first = wm::decodeResponse(reply.substr(0, reply.find('\n')));
        ASSERT_TRUE(first && first->ok && first->rows) << "try " << i << ": " << reply;
    }
}

// The recipe of the agent prompt: its bash block, pasted as written.
std::string promptRecipe() {
    std::ifstream prompt(WENDMOOR_PROMPT_PATH);
    std::string script, line;
    bool inRecipe = false, inBlock = false;
    while (std::getline(prompt, line)) {
        if (line.rfind("## ", 0) == 0)
            inRecipe = line.find("Running a command") != std::string::npos;
        if (!inRecipe)
            continue;
        if (line.rfind("```", 0) == 0) {
            if (inBlock)
                break;
            inBlock = line == "```bash";
            continue;
        }
        if (inBlock)
            script += line + "\n";
    }
    return script;
}

// The recipe run twice in one reused cell waits for each command (the
// second's output is there when it returns, though the first's marker is on
// the screen already) and returns each one's status; a command whose cell is
// closed under it ends the wait with an error at once.
TEST_F(ScriptTest, ThePromptsRecipeRunsAsWrittenAndAlwaysEnds) {
    const std::string recipe = promptRecipe();
    ASSERT_NE(recipe.find("wm_run()"), std::string::npos) << recipe;
    // The client's error lines go with the output, to tell why a step failed.
    const std::string script = "exec 2>&1\n" + recipe + R"(
wm_run 'echo first-$((2*3))' 60 > first.out; echo "first status $?"
wm_run 'sleep 2; echo second-$((3*3)); false' 60 > second.out; echo "second status $?"
grep -q '^second-9$' second.out && echo "second output seen"
wm_run 'sleep 120' 100 & run=$!
until wend-moor capture "$CELL" | grep -q 'sleep 120;'; do sleep 0.2; done
SECONDS=0
wend-moor close "$CELL"
wait $run; echo "closed status $? after $SECONDS s"
)";
    const std::string folder = std::filesystem::path(WENDMOOR_CLIENT_PATH).parent_path();
    RunResult run = app.run(
        "/usr/bin/timeout",
        {"90", "/bin/bash", "-c", "cd " + app.home() + "; PATH=" + folder + ":$PATH\n" + script});
    EXPECT_EQ(run.status, 0) << script << run.out;
    EXPECT_NE(run.out.find("first status 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("second status 1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("second output seen\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("closed status 125 after "), std::string::npos) << run.out;
    // The wait ends within a poll or two of the close.
    auto at = run.out.find("closed status 125 after ");
    if (at != std::string::npos) {
        EXPECT_LE(std::stoi(run.out.substr(at + 24)), 5) << run.out;
    }
}

// A frozen application whose listen queue is full: every client gives up
// within seconds with status 1.
TEST_F(ScriptTest, AFrozenApplicationMakesEveryClientFail) {
    ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);
    std::vector<std::future<RunResult>> clients;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 24; ++i)
        clients.push_back(std::async(std::launch::async, [&] { return app.client({"ping"}); }));
    for (auto& client : clients)
        EXPECT_EQ(client.get().status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    ::kill(app.pid(), SIGCONT);
    EXPECT_EQ(trimmed(app.client({"ping"}).out), "pong");
}

} // namespace
} // namespace wm::test
