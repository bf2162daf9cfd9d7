// A request is carried out only while its client still waits: one the main
// thread does not reach before the reply is due, or whose client has gone,
// changes nothing.
#include "ServerFixture.hpp"

#include <CLIRequests.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace wm::servertest {
namespace {

const std::string kNotCarriedOut =
    R"({"error":"not carried out: the application was too busy to answer in time","ok":false})";

class ClientWaitTest : public ServerFixture {
  protected:
    // The reply is due 400 ms after the request's arrival.
    CLIServerOptions options() override {
        CLIServerOptions limits = testOptions();
        limits.replyWithin = 400ms;
        return limits;
    }

    void SetUp() override {
        ServerFixture::SetUp();
        ASSERT_TRUE(store().cliAddCell(1, CellType::notes));
        ASSERT_TRUE(store().cliWriteNotes(1, 1, "kept"));
        runFor(100ms);
    }

    // The text of the notes cell 1.2, or "-" when there is no such cell.
    std::string notes() {
        const auto& rows = store().panels.get();
        if (rows.size() < 2 || rows[1]->cells.get().size() < 2)
            return "-";
        return rows[1]->cells.get()[1]->text.get();
    }

    // What the workspace looks like, as far as these requests could change it.
    std::string workspace() {
        std::string text = std::to_string(store().panels.get().size()) + " rows;";
        for (const auto& row : store().panels.get())
            text += " " + std::to_string(row->cells.get().size());
        return text + "; notes " + notes() + "; focus " + std::to_string(store().focusedRow) + "." +
               std::to_string(store().focusedCell);
    }
};

// Requests that change the workspace, each sent while the main thread is
// busy for longer than the reply may take (this test does not turn the loop).
const std::vector<std::string> kChanges{
    R"({"kind":"new-cell","row":"1"})", R"({"kind":"new-row"})",
    R"({"kind":"close","cell":"1.1"})", R"({"kind":"notes-write","cell":"1.2","text":"replaced"})",
    R"({"kind":"focus","cell":"1.2"})",
};

TEST_F(ClientWaitTest, ARequestTheMainThreadReachesTooLateIsNotCarriedOut) {
    const std::string before = workspace();
    for (const auto& line : kChanges) {
        SCOPED_TRACE(line);
        LineClient client(path());
        ASSERT_TRUE(client.send(line + "\n"));
        // The loop stands still: the reply comes all the same, in time.
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(client.readLine(3s), kNotCarriedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        runFor(200ms); // the main thread is free again: the withdrawn step never runs
        EXPECT_EQ(workspace(), before);
    }
}

// A watch whose first snapshot cannot come in time says so, and is no
// watcher afterwards.
TEST_F(ClientWaitTest, AWatchFirstSnapshotHasTheLimitOfAnyReply) {
    LineClient client(path());
    ASSERT_TRUE(client.send("{\"kind\":\"watch\"}\n"));
    EXPECT_EQ(client.readLine(3s), kNotCarriedOut);
    runFor(200ms);
    store().fontSize.set(store().fontSize.get() + 1);
    EXPECT_TRUE(whileServing([&] { return client.closedByPeer(2s); }));
}

// The client gave up (or was ended) before the main thread got to its
// request: nothing is done, however soon the main thread gets there.
TEST_F(ClientWaitTest, ARequestWhoseClientHasGoneChangesNothing) {
    const std::string before = workspace();
    for (const auto& line : kChanges) {
        SCOPED_TRACE(line);
        int fd = connectTo(path());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(writeAll(fd, line + "\n"));
        ::close(fd);
        runFor(200ms);
        EXPECT_EQ(workspace(), before);
    }
    // A client that only shut its sending side still waits, and is served.
    int fd = connectTo(path());
    ASSERT_TRUE(writeAll(fd, R"({"kind":"notes-write","cell":"1.2","text":"half-closed"})"
                             "\n"));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(whileServing([&] { return readToEnd(fd, 5s); }), "{\"ok\":true}\n");
    ::close(fd);
    EXPECT_EQ(notes(), "half-closed");
}

// New cells while the main window is closed would never get a terminal.
TEST_F(ServerFixture, NewCellsAreRefusedWhileTheMainWindowIsClosed) {
    store().setWindow(nullptr);
    for (const auto& line : {R"({"kind":"new-cell","row":"1"})", R"({"kind":"new-row"})",
                             R"({"kind":"new-cell","row":"1","cellType":"notes"})"}) {
        SCOPED_TRACE(line);
        CLIResponse reply = askDecoded(line);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, CLIRequests::kNoMainWindow);
    }
    EXPECT_EQ(store().panels.get().size(), 2u);
    EXPECT_EQ(store().panels.get()[1]->cells.get().size(), 1u);
}

} // namespace
} // namespace wm::servertest
