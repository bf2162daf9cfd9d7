// Watch connections: the first snapshot, the change events, later lines on
// the connection, and watchers that stop reading.
#include "ServerFixture.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <thread>

namespace wm::servertest {
namespace {

const std::string kWatch = R"({"kind":"watch"})"
                           "\n";

class WatchTest : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        settle(); // the start-up's focus and change event go out to nobody
    }

    // A store change that announces itself and nothing more (adding a row
    // would also move the focus a moment later).
    void change() { store().fontSize.set(store().fontSize.get() + 0.5); }

    // A watcher that has read its first reply.
    std::unique_ptr<LineClient> watcher() {
        auto client = std::make_unique<LineClient>(path());
        EXPECT_TRUE(client->send(kWatch));
        auto first = readLineServing(*client);
        EXPECT_TRUE(first);
        auto reply = decodeResponse(first.value_or(""));
        EXPECT_TRUE(reply && reply->ok && reply->rows && !reply->event) << first.value_or("");
        return client;
    }

    static CLIResponse decoded(const std::optional<std::string>& line) {
        EXPECT_TRUE(line);
        auto reply = decodeResponse(line.value_or(""));
        EXPECT_TRUE(reply) << line.value_or("");
        return reply.value_or(CLIResponse::failure("<undecodable>"));
    }
};

TEST_F(WatchTest, FirstSnapshotThenOneEventPerBurst) {
    LineClient client(path());
    ASSERT_TRUE(client.send(kWatch));
    CLIResponse first = decoded(readLineServing(client));
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(first.rows);
    EXPECT_EQ(first.rows->size(), 1u);
    EXPECT_FALSE(first.event);

    // The loop stands still during the burst, so no event can go out inside
    // it however slowly it goes; it lasts longer than the 50 ms debounce.
    for (int i = 0; i < 3; ++i) {
        change();
        std::this_thread::sleep_for(30ms);
    }
    CLIResponse event = decoded(readLineServing(client));
    ASSERT_TRUE(event.ok);
    ASSERT_TRUE(event.event);
    EXPECT_EQ(event.event->kind, "changed");
    EXPECT_FALSE(event.event->cellID);
    EXPECT_FALSE(event.event->rowID);
    ASSERT_TRUE(event.rows);
    EXPECT_EQ(event.rows->size(), 1u);
    EXPECT_FALSE(event.error || event.text || event.cell);
    EXPECT_FALSE(readLineServing(client, 300ms)) << "one event per burst";
}

// A client that writes its request and shuts its sending side (as
// `echo ... | socat -` does) still gets its first snapshot, every time.
TEST_F(WatchTest, AHalfClosedWatchGetsItsSnapshot) {
    for (int i = 0; i < 40; ++i) {
        std::string bytes = whileServing([&] {
            int fd = connectTo(path());
            writeAll(fd, kWatch);
            ::shutdown(fd, SHUT_WR);
            std::string got = readToEnd(fd, 5s);
            ::close(fd);
            return got;
        });
        auto reply = decodeResponse(bytes.substr(0, bytes.find('\n')));
        ASSERT_TRUE(reply && reply->ok && reply->rows && !reply->event)
            << "try " << i << ": " << bytes;
    }
}

TEST_F(WatchTest, NotesWriteAloneSendsNoEventFocusDoes) {
    ASSERT_TRUE(store().cliAddCell(1, CellType::notes));
    settle();
    auto client = watcher();
    ASSERT_TRUE(request(CLIRequest("notes-write", "1.2", {}, "quiet")).ok);
    EXPECT_FALSE(readLineServing(*client, 300ms));
    ASSERT_TRUE(request(CLIRequest("focus", "1.2")).ok);
    CLIResponse event = decoded(readLineServing(*client));
    ASSERT_TRUE(event.event);
    ASSERT_TRUE(event.rows);
    EXPECT_TRUE(event.rows->front().cells.at(1).focused);
}

// Whatever "list" shows changes, an event tells of it: a shell that exits, a
// new folder, a row's title, a cell added to a row (and then that cell's
// own changes), a cell closed.
TEST_F(WatchTest, EveryChangeThatListShowsSendsAnEvent) {
    auto client = watcher();
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool(const RowInfo&)> shows;
    };
    std::vector<Case> cases{
        {"shell exited", [&] { cellAt(1, 0)->isRunning.set(false); },
         [](const RowInfo& row) { return row.cells.at(0).isRunning == false; }},
        {"folder", [&] { cellAt(1, 0)->cwd.set("/tmp/elsewhere"); },
         [](const RowInfo& row) { return row.cells.at(0).cwd == "/tmp/elsewhere"; }},
        {"row title", [&] { store().panels.get()[1]->title.set("Renamed"); },
         [](const RowInfo& row) { return row.title == "Renamed"; }},
        {"cell added", [&] { ASSERT_TRUE(store().cliAddCell(1, CellType::terminal)); },
         [](const RowInfo& row) { return row.cells.size() == 2; }},
        {"new cell's folder", [&] { cellAt(1, 1)->cwd.set("/tmp/second"); },
         [](const RowInfo& row) { return row.cells.at(1).cwd == "/tmp/second"; }},
        {"new cell's shell exited", [&] { cellAt(1, 1)->isRunning.set(false); },
         [](const RowInfo& row) { return row.cells.at(1).isRunning == false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        CLIResponse event = decoded(readLineServing(*client, 2s));
        ASSERT_TRUE(event.event && event.rows && !event.rows->empty());
        EXPECT_TRUE(c.shows(event.rows->front()));
        EXPECT_FALSE(readLineServing(*client, 200ms)) << "one event per change";
    }
}

TEST_F(WatchTest, LaterLinesOnAWatchConnection) {
    auto client = watcher();
    // A second watch answers a snapshot and keeps one subscription.
    ASSERT_TRUE(client->send(kWatch));
    CLIResponse again = decoded(readLineServing(*client));
    EXPECT_TRUE(again.rows);
    EXPECT_FALSE(again.event);
    change();
    EXPECT_TRUE(decoded(readLineServing(*client)).event);
    EXPECT_FALSE(readLineServing(*client, 300ms)) << "an event reaches a watcher once";
    // Any other request is answered, then the connection ends.
    ASSERT_TRUE(client->send(R"({"kind":"ping"})"
                             "\n"));
    EXPECT_EQ(readLineServing(*client), "{\"ok\":true,\"text\":\"pong\"}");
    EXPECT_TRUE(whileServing([&] { return client->closedByPeer(); }));

    auto other = watcher();
    ASSERT_TRUE(other->send("garbage\n"));
    EXPECT_EQ(readLineServing(*other), "{\"error\":\"invalid request JSON\",\"ok\":false}");
    EXPECT_TRUE(whileServing([&] { return other->closedByPeer(); }));
}

TEST_F(WatchTest, AWatcherThatLeavesDoesNoHarm) {
    { auto gone = watcher(); }
    auto client = watcher();
    change();
    EXPECT_TRUE(decoded(readLineServing(*client)).event);
    EXPECT_EQ(ask(R"({"kind":"ping"})"), "{\"ok\":true,\"text\":\"pong\"}\n");
}

// Watchers with no send time-out: a stalled one is kept however long the
// test takes. Nothing is saved meanwhile (a save of the large rows, synced to
// disk on the loop's thread, can hold the loop for seconds on a busy machine).
class StalledWatcherTest : public WatchTest {
  protected:
    CLIServerOptions options() override {
        CLIServerOptions limits = testOptions();
        limits.sendTimeout = 0ms;
        return limits;
    }
    std::chrono::milliseconds autosaveQuietPeriod() override { return kNoAutosave; }
};

// A watcher that stops reading (a paused pager) neither blocks the main loop
// nor the other watchers, and is kept: once it reads again it gets the newest
// snapshot in place of the many it did not read.
TEST_F(StalledWatcherTest, AStalledWatcherIsKeptAndGetsTheNewestSnapshot) {
    for (int i = 0; i < 60; ++i)
        store().addPanel();
    for (const auto& row : store().panels.get())
        for (const auto& cell : row->cells.get())
            cell->cwd.set("/" + std::string(4000, 'd')); // large snapshots
    settle();

    LineClient stalled(path());
    ASSERT_TRUE(stalled.send(kWatch)); // and does not read for now
    auto live = watcher();
    std::atomic<int> events{0};
    std::thread reader([&] {
        while (auto line = live->readLine(30s))
            if (line->find("\"event\"") != std::string::npos)
                ++events;
    });
    auto hungUp = [&] {
        pollfd entry{stalled.fd(), POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP));
    };
    // Far more events than the socket buffers hold (and more than 64, where
    // a watcher used to be let go); the live watcher keeps up with each.
    const int changes = 70;
    for (int i = 1; i <= changes; ++i) {
        change();
        ASSERT_TRUE(runUntil([&] { return events >= i; }, 10s)) << "change " << i;
    }
    cellAt(1, 0)->cwd.set("/newest");
    ASSERT_TRUE(runUntil([&] { return events > changes; }, 10s));
    EXPECT_FALSE(hungUp()) << "the stalled watcher was let go";

    // It reads again: a few lines already on their way, then the newest.
    int lines = 0;
    bool newest = whileServing([&] {
        while (auto line = stalled.readLine(10s)) {
            ++lines;
            if (line->find("/newest") != std::string::npos)
                return true;
        }
        return false;
    });
    EXPECT_TRUE(newest);
    EXPECT_LE(lines, 6) << "unread snapshots were not replaced";
    ::shutdown(live->fd(), SHUT_RDWR); // ends the reader
    reader.join();
}

} // namespace
} // namespace wm::servertest
