// The connections: framing, the connection bound, the read and send
// time-outs and the memory of long lines, through the real socket.
#include "ServerFixture.hpp"

#include <AllocatorSettings.hpp>
#include <CLIServer.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace wm::servertest {
namespace {

using FramingTest = ServerFixture;

TEST_F(FramingTest, CarriageReturnBeforeTheLineFeedIsAccepted) {
    EXPECT_EQ(ask(kPing + "\r"), kPong);
}

TEST_F(FramingTest, OnlyTheFirstOfTwoLinesIsAnswered) {
    EXPECT_EQ(ask(kPing + "\n" + kPing), kPong);
}

TEST_F(FramingTest, ALineWithoutItsLineFeedIsNeverAnswered) {
    std::string reply = whileServing([&] {
        int fd = connectTo(path());
        writeAll(fd, kPing);
        ::shutdown(fd, SHUT_WR);
        std::string bytes = readToEnd(fd);
        ::close(fd);
        return bytes;
    });
    EXPECT_EQ(reply, "");
}

TEST_F(FramingTest, ALineSplitAcrossWritesInsideACharacter) {
    std::string line = R"({"kind":"ping","note":"caf)"
                       "\xC3\xA9"
                       R"("})"
                       "\n";
    std::size_t cut = line.find('\xC3') + 1;
    std::string reply = whileServing([&] {
        int fd = connectTo(path());
        writeAll(fd, line.substr(0, cut));
        // The first half must wait for the rest: nothing comes back meanwhile.
        pollfd entry{fd, POLLIN, 0};
        int early = ::poll(&entry, 1, 100);
        writeAll(fd, line.substr(cut));
        std::string bytes = readToEnd(fd);
        ::close(fd);
        return early == 0 ? bytes : "<answered early>";
    });
    EXPECT_EQ(reply, kPong);
}

// Connections that may take their time over a line: idle ones that hold
// every slot however slowly they are made, lines of megabytes however
// slowly they are read. The heap is set as the application's main sets it.
class NoReadLimitTest : public ServerFixture {
  protected:
    void SetUp() override {
        AllocatorSettings::apply();
        ServerFixture::SetUp();
    }

    CLIServerOptions options() override {
        CLIServerOptions limits = testOptions();
        limits.readTimeout = 0ms;
        return limits;
    }
};

TEST_F(NoReadLimitTest, AnOverlongLineIsRefusedAndClosed) {
    std::string reply = whileServing([&] {
        int fd = connectTo(path());
        std::string chunk(1 << 20, 'a');
        bool sent = true;
        for (int i = 0; i < 16 && sent; ++i)
            sent = writeAll(fd, chunk);
        sent = sent && writeAll(fd, "a");
        std::string bytes = readToEnd(fd);
        ::close(fd);
        return sent ? bytes : "<write failed>";
    });
    EXPECT_EQ(reply, "{\"error\":\"invalid request JSON\",\"ok\":false}\n");
}

TEST_F(FramingTest, AClientThatLeavesBeforeItsReplyDoesNoHarm) {
    whileServing([&] {
        for (int i = 0; i < 20; ++i) {
            int fd = connectTo(path());
            writeAll(fd, R"({"kind":"list"})"
                         "\n");
            ::close(fd);
        }
        return 0;
    });
    EXPECT_EQ(ask(kPing), kPong);
}

TEST_F(NoReadLimitTest, ConnectionsBeyondTheBoundAreToldAndClosedAtOnce) {
    StderrCapture log;
    std::vector<int> idle;
    for (int i = 0; i < CLIServer::kMaxConnections; ++i) {
        idle.push_back(connectTo(path()));
        ASSERT_GE(idle.back(), 0);
    }
    std::string refused = whileServing([&] {
        int fd = connectTo(path());
        writeAll(fd, kPing + "\n");
        std::string bytes = readToEnd(fd);
        ::close(fd);
        return bytes;
    });
    EXPECT_EQ(refused, "{\"error\":\"too many connections (256 open): try again\",\"ok\":false}\n");
    whileServing([&] { return roundTrip(path(), kPing + "\n"); });
    // Reaching the bound is logged, once however many are refused.
    EXPECT_EQ(log.lines("[CLIServer] connection limit reached").size(), 1u) << log.text();
    // An admitted connection is still served, and its slot frees up.
    std::string served = whileServing([&] {
        writeAll(idle.front(), kPing + "\n");
        return readToEnd(idle.front());
    });
    EXPECT_EQ(served, kPong);
    for (int fd : idle)
        ::close(fd);
    EXPECT_TRUE(runUntil(
        [&] { return whileServing([&] { return roundTrip(path(), kPing + "\n"); }) == kPong; }));
}

// Opens a connection whose reply (far larger than the socket buffers) is
// never read; returns its descriptor.
int stalledReader(PanelStore& store, const std::string& path) {
    const std::size_t replySize = 8u << 20;
    EXPECT_TRUE(store.cliAddCell(1, CellType::notes));
    EXPECT_TRUE(store.cliWriteNotes(1, 1, std::string(replySize, 'n')));
    int fd = connectTo(path);
    EXPECT_GE(fd, 0);
    writeAll(fd, R"({"kind":"notes-read","cell":"1.2"})"
                 "\n");
    return fd;
}

// The server's end of the connection has closed: ours hangs up, whatever
// else the process has open (unread bytes do not hold it back).
bool hungUp(int fd) {
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP));
}

class ShortLimitsTest : public ServerFixture {
  protected:
    CLIServerOptions options() override {
        CLIServerOptions limits = testOptions();
        limits.sendTimeout = 300ms;
        limits.readTimeout = 300ms;
        return limits;
    }
    std::chrono::milliseconds autosaveQuietPeriod() override { return kNoAutosave; }
};

TEST_F(ShortLimitsTest, APeerThatStopsReadingIsLetGoAfterTheSendTimeOut) {
    int fd = stalledReader(store(), path());
    // A loaded machine may take a while to get there; the let-go itself
    // comes 300 ms after the reply stalls.
    EXPECT_TRUE(runUntil([&] { return hungUp(fd); }, 15s)) << "the server's end is still open";
    std::string bytes = readToEnd(fd, 5s);
    ::close(fd);
    EXPECT_LT(bytes.size(), 8u << 20) << "the reply was not cut short";
    EXPECT_EQ(ask(kPing), kPong);
}

// The one run of the default send time-out at its real length.
TEST(SendTimeOut, IsTenSecondsWithoutProgress) {
    ScopedHome home;
    auto store = startStore(home.socketPath(), testOptions(), kNoAutosave);
    auto start = std::chrono::steady_clock::now();
    int fd = stalledReader(*store, home.socketPath());
    EXPECT_TRUE(runUntil([&] { return hungUp(fd); }, 40s)) << "never let go";
    // Not before the time-out; how long after it depends on the machine's load.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    ::close(fd);
}

// Half a line, nothing at all, or a line dripping in too slowly: each is
// closed after the read time-out, so such peers never lock others out.
TEST_F(ShortLimitsTest, ALineThatDoesNotCompleteInTimeIsClosed) {
    for (const std::string& start : {std::string(R"({"kind":"pi)"), std::string()}) {
        SCOPED_TRACE(start);
        LineClient client(path());
        ASSERT_TRUE(client.send(start));
        EXPECT_TRUE(whileServing([&] { return client.closedByPeer(3s); }));
    }
    LineClient dripping(path());
    bool closed = whileServing([&] {
        for (int i = 0; i < 40; ++i) {
            if (!dripping.send("{"))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return dripping.closedByPeer(1s);
    });
    EXPECT_TRUE(closed);
}

TEST_F(ShortLimitsTest, HalfLinesHoldingEverySlotLockNoOneOut) {
    std::vector<int> idle;
    for (int i = 0; i < CLIServer::kMaxConnections + 8; ++i) {
        int fd = connectTo(path());
        if (fd >= 0) {
            writeAll(fd, R"({"kind":)");
            idle.push_back(fd);
        }
    }
    EXPECT_TRUE(runUntil(
        [&] { return whileServing([&] { return roundTrip(path(), kPing + "\n"); }) == kPong; },
        5s));
    for (int fd : idle)
        ::close(fd);
}

TEST_F(ShortLimitsTest, AWatchHasNoReadTimeOut) {
    LineClient client(path());
    ASSERT_TRUE(client.send(R"({"kind":"watch"})"
                            "\n"));
    ASSERT_TRUE(readLineServing(client));
    // A connection made after the watch has passed its read time-out once
    // the server closes it.
    LineClient idle(path());
    ASSERT_TRUE(whileServing([&] { return idle.closedByPeer(); }));
    store().fontSize.set(store().fontSize.get() + 1);
    auto event = readLineServing(client, 5s);
    ASSERT_TRUE(event);
    EXPECT_NE(event->find("\"changed\""), std::string::npos);
}

// The one run of the default read time-out at its real length.
TEST(ReadTimeOut, IsTenSecondsForTheFirstLine) {
    ScopedHome home;
    auto store = startStore(home.socketPath());
    LineClient client(home.socketPath());
    ASSERT_TRUE(client.send(R"({"kind":)"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(whileServing([&] { return client.closedByPeer(20s); }));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 9500ms);
    EXPECT_LE(waited, 16s);
}

// Resident memory of this process, in bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Long unterminated lines cost memory only while their connections last.
TEST_F(NoReadLimitTest, LargeBuffersAreReleasedWhenTheirConnectionsEnd) {
    const std::size_t baseline = residentBytes();
    const std::string chunk(1 << 20, 'a');
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i)
        fds.push_back(connectTo(path()));
    whileServing([&] {
        for (int fd : fds)
            for (int mb = 0; mb < 12; ++mb)
                writeAll(fd, chunk);
        return 0;
    });
    ASSERT_TRUE(runUntil([&] { return residentBytes() > baseline + (80u << 20); }, 30s))
        << "the lines never arrived";
    for (int fd : fds)
        ::close(fd);
    EXPECT_TRUE(runUntil([&] { return residentBytes() < baseline + (30u << 20); }, 10s))
        << (residentBytes() - baseline) / (1 << 20) << " MiB still held";
}

// A JSON reader would stop at the NUL byte and answer the first half; the
// line as a whole is never JSON.
TEST_F(FramingTest, ALineWithANulByteIsInvalid) {
    EXPECT_EQ(ask(kPing + std::string(1, '\0') + "garbage"),
              "{\"error\":\"invalid request JSON\",\"ok\":false}\n");
    EXPECT_EQ(ask(R"({"kind":"ping","x":")" + std::string(1, '\0') + R"("})"),
              "{\"error\":\"invalid request JSON\",\"ok\":false}\n");
}

TEST_F(FramingTest, DeepNestingIsRefusedCheaply) {
    std::string deep = R"({"kind":"ping","x":)" + std::string(4u << 20, '[');
    deep += std::string(4u << 20, ']') + "}";
    EXPECT_EQ(ask(deep), "{\"error\":\"invalid request JSON\",\"ok\":false}\n");
    EXPECT_EQ(ask(R"({"kind":"ping","x":[[[{"y":[1,{"z":null}]}]]]})"), kPong);
}

} // namespace
} // namespace wm::servertest
