// The real `wend-moor` client against this server, command by command.
#include "ArgumentVector.hpp"
#include "RequireTool.hpp"
#include "ServerFixture.hpp"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace wm::servertest {
namespace {

#ifdef WEND_MOOR_CLIENT
// The client path comes from the build; without it the path is empty, access fails and the tool
// check in SetUp does not pass.
const char* const kClient = WEND_MOOR_CLIENT;
#else
const char* const kClient = "";
#endif

// Outcome of one client run; status stays −1 when the spawn fails or the child does not exit
// normally.
struct ClientRun {
    int status = -1;
    std::string out;
    std::string err;
};

class ClientTest : public ServerFixture {
  protected:
    void SetUp() override {
        // Runs before the fixture's own SetUp.
        REQUIRE_TOOL(access(kClient, X_OK) == 0, "the wend-moor client is not built");
        ServerFixture::SetUp();
    }

    // Runs the client with `arguments` while the loop turns.
    ClientRun client(std::vector<std::string> arguments) {
        // The client's path becomes argv[0]; the spawn does no PATH search, so it must be a full
        // path.
        arguments.insert(arguments.begin(), kClient);
        // The arguments are captured by value, so the task holds its own copy while g_spawn_sync
        // blocks until the child exits.
        return whileServing([arguments] {
            auto argv = argumentVector(arguments);
            gchar* out = nullptr;
            gchar* err = nullptr;
            ClientRun run;
            int wait = 0;
            if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                             &err, &wait, nullptr)) {
                // Only a normal exit gives a status; a child killed by a signal leaves −1.
                run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
                run.out = out ? out : "";
                run.err = err ? err : "";
            }
            // g_free accepts null, so both are freed whether or not the spawn succeeded.
            g_free(out);
            g_free(err);
            return run;
        });
    }

    // Starts a detached 120 × 30 tmux session named for the cell's id, running the command; the
    // client commands on that cell are expected to reach it.
    std::string startSession(std::size_t row, std::size_t cell, const std::string& command) {
        std::string session = sessionName(cellAt(row, cell)->id);
        EXPECT_TRUE(tmux({"new-session", "-d", "-s", session, "-x", "120", "-y", "30", command}));
        return session;
    }

    std::string pane(const std::string& session) {
        // The "=" prefix makes tmux match the session name exactly; a failed capture gives an
        // empty string.
        return tmuxOutput({"capture-pane", "-p", "-t", "=" + session + ":"}).value_or("");
    }
};

// Failures exit with status 1 and a one-line error on stderr; row 0 is refused, and so is a cell
// that does not exist.
TEST_F(ClientTest, PingAndFailures) {
    ClientRun ping = client({"ping"});
    EXPECT_EQ(ping.status, 0);
    EXPECT_EQ(ping.out, "pong\n");
    ClientRun master = client({"focus", "0.1"});
    EXPECT_EQ(master.status, 1);
    EXPECT_EQ(master.err, "error: row 0 is reserved (master row)\n");
    ClientRun missing = client({"close", "4.4"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: cell not found: 4.4\n");
}

// Client addresses count cells from 1, so 1.1 is cellAt(1, 0); the reserved row 0 never appears in
// the listing.
TEST_F(ClientTest, ListAsTextAndJSON) {
    ClientRun text = client({"list"});
    EXPECT_EQ(text.status, 0);
    std::string row = store().panels.get()[1]->id.text();
    EXPECT_NE(text.out.find("Row 1  [" + row + "]  Row #1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("1.1  [" + cellAt(1, 0)->id.text() + "]  terminal"), std::string::npos);
    EXPECT_EQ(text.out.find(store().panels.get()[0]->id.text()), std::string::npos);

    ClientRun json = client({"list", "--json"});
    EXPECT_EQ(json.status, 0);
    auto rows = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << json.out;
    // Only row 1 is listed as JSON, again without row 0.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], row);
}

TEST_F(ClientTest, CaptureAndSendThroughTmux) {
    REQUIRE_TOOL(tmuxAvailable(), "tmux is not installed");
    std::string session = startSession(1, 0, "echo hello-from-pane; exec cat");
    ASSERT_TRUE(
        runUntil([&] { return pane(session).find("hello-from-pane") != std::string::npos; }));
    ClientRun capture = client({"capture", "1.1", "--scrollback", "200"});
    EXPECT_EQ(capture.status, 0);
    EXPECT_NE(capture.out.find("hello-from-pane"), std::string::npos);
    // The capture must match the start of the pane as tmux itself prints it.
    EXPECT_EQ(capture.out, pane(session).substr(0, capture.out.size()));

    // The text contains a semicolon and an option-like "-t"; the pane must show it verbatim.
    ClientRun send = client({"send", "1.1", "echo a; -t other;"});
    EXPECT_EQ(send.status, 0) << send.err;
    EXPECT_TRUE(runUntil([&] {
        return pane(session).find("echo a; -t other;") != std::string::npos;
    })) << pane(session);
    // With --keys the argument is sent as a key name, here Enter.
    ClientRun enter = client({"send", "1.1", "--keys", "Enter"});
    EXPECT_EQ(enter.status, 0);
    // cat repeats the finished line.
    EXPECT_TRUE(runUntil([&] {
        // Two occurrences: the typed line itself and the copy cat echoes back.
        std::string text = pane(session);
        auto first = text.find("echo a; -t other;");
        return first != std::string::npos &&
               text.find("echo a; -t other;", first + 1) != std::string::npos;
    })) << pane(session);
}

TEST_F(ClientTest, FocusNotesRowsAndCells) {
    // Focusing 1.1 sets the store's focused cell to the first cell, index 0.
    EXPECT_EQ(client({"focus", "1.1"}).status, 0);
    EXPECT_EQ(store().focusedCellID.get(), cellAt(1, 0)->id);

    ClientRun notes = client({"new-cell", "--row", "1", "--type", "notes"});
    EXPECT_EQ(notes.status, 0);
    // The new notes cell becomes 1.2, the second cell, and its id is printed.
    EXPECT_EQ(notes.out, cellAt(1, 1)->id.text() + "\n");
    // Separate words after --write are joined with a space, and reading prints them with no
    // trailing newline.
    EXPECT_EQ(client({"notes", "1.2", "--write", "hello", "notes"}).status, 0);
    ClientRun read = client({"notes", "1.2"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, "hello notes");

    ClientRun row = client({"new-row"});
    EXPECT_EQ(row.status, 0);
    // The printed id is the id of the row now focused; the store then holds the master row, row 1
    // and the new row.
    EXPECT_EQ(row.out, store().panels.get()[store().focusedRow]->id.text() + "\n");
    ASSERT_EQ(store().panels.get().size(), 3u);

    // Closing the terminal leaves the notes cell alone at index 0.
    EXPECT_EQ(client({"close", "1.1"}).status, 0);
    EXPECT_EQ(store().panels.get()[1]->cells.get().size(), 1u);
    EXPECT_EQ(cellAt(1, 0)->type, CellType::notes);
}

TEST_F(ClientTest, WatchStreamsUntilTheApplicationGoes) {
    // Drains the start-up events first, so the first line read is the snapshot.
    settle(); // the start-up's events go out to nobody
    std::vector<std::string> arguments{kClient, "watch"};
    // The argv pointers point into arguments, which outlives the spawn.
    std::vector<char*> argv{arguments[0].data(), arguments[1].data(), nullptr};
    GPid pid = 0;
    int out = -1;
    // Without reaping by GLib, the test can waitpid the child itself; only stdout is piped.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                         nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr));
    // The pipe is read like a socket: one line at a time.
    auto readOne = [&](std::string& pending) -> std::optional<std::string> {
        return whileServing([&]() -> std::optional<std::string> {
            char buffer[4096];
            for (;;) {
                // A full line already buffered is returned first; bytes after its newline stay for
                // the next call.
                if (auto end = pending.find('\n'); end != std::string::npos) {
                    std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    return line;
                }
                pollfd entry{out, POLLIN, 0};
                // Waits up to 10 seconds; a timeout, a poll error, a read error or end of file
                // gives no line.
                if (::poll(&entry, 1, 10000) != 1)
                    return std::nullopt;
                ssize_t n = ::read(out, buffer, sizeof buffer);
                if (n <= 0)
                    return std::nullopt;
                pending.append(buffer, static_cast<std::size_t>(n));
            }
        });
    };
    std::string pending;
    // The first line is a snapshot with rows and no event; a missing line decodes from an empty
    // string.
    auto first = decodeResponse(readOne(pending).value_or(""));
    ASSERT_TRUE(first && first->ok && first->rows);
    EXPECT_FALSE(first->event);
    // Changing the font size must stream a "changed" event.
    store().fontSize.set(store().fontSize.get() + 1);
    auto event = decodeResponse(readOne(pending).value_or(""));
    ASSERT_TRUE(event && event->event);
    EXPECT_EQ(event->event->kind, "changed");

    store_.reset(); // the stream ends: the client exits 0
    int status = -1;
    // Polls without blocking; a client still running is killed and reaped so no child is left
    // behind.
    bool ended = runUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ::close(out);
    // Releases the pid once the child has been reaped.
    g_spawn_close_pid(pid);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// At the connection limit the client is told why, in one line it prints.
TEST_F(ClientTest, ARefusedConnectionIsToldWhy) {
    std::vector<int> idle;
    // Holds every allowed connection open without sending anything.
    for (int i = 0; i < CLIServer::kMaxConnections; ++i) {
        idle.push_back(connectTo(path()));
        ASSERT_GE(idle.back(), 0);
    }
    ClientRun refused = client({"ping"});
    EXPECT_EQ(refused.status, 1);
    // The refusal reaches the client as one error line, and it exits with 1.
    EXPECT_EQ(refused.err, "error: too many connections (256 open): try again\n");
    for (int fd : idle)
        ::close(fd);
    // The server sees the closed sockets only as its loop turns, so pings are retried for up to 10
    // seconds.
    EXPECT_TRUE(runUntil([&] { return client({"ping"}).status == 0; }, 10s));
}

// Watch connections held open never crowd out ordinary requests; a watch
// beyond their own bound is refused in its reply.
TEST_F(ClientTest, WatchersLeaveRoomForRequests) {
    // One after the other, each watching before the next connects: until
    // its watch begins a connection counts as an ordinary one.
    std::vector<std::unique_ptr<LineClient>> watchers;
    for (int i = 0; i < CLIServer::kMaxWatchers; ++i) {
        watchers.push_back(std::make_unique<LineClient>(path()));
        ASSERT_TRUE(watchers.back()->send("{\"kind\":\"watch\"}\n"));
        auto first = readLineServing(*watchers.back());
        ASSERT_TRUE(first && first->find("\"rows\"") != std::string::npos)
            << "watcher " << i << ": " << first.value_or("no line");
    }
    // With every watch slot taken, ordinary requests still succeed.
    for (int i = 0; i < 3; ++i) {
        ClientRun ping = client({"ping"});
        EXPECT_EQ(ping.status, 0) << ping.err;
        EXPECT_EQ(ping.out, "pong\n");
    }
    ClientRun watch = client({"watch"});
    EXPECT_EQ(watch.status, 1);
    // The refusal comes as a JSON reply on stdout, and the client exits with 1.
    EXPECT_EQ(watch.out, "{\"error\":\"too many watch connections (256 open)\",\"ok\":false}\n");
    // Dropping one watcher closes its connection and frees a slot.
    watchers.pop_back();
    EXPECT_TRUE(runUntil(
        [&] {
            // Each attempt opens a new connection and waits up to 5 seconds for a snapshot with
            // rows.
            LineClient again(path());
            again.send("{\"kind\":\"watch\"}\n");
            auto first = readLineServing(again, 5s);
            return first && first->find("\"rows\"") != std::string::npos;
        },
        10s));
}

} // namespace
} // namespace wm::servertest
