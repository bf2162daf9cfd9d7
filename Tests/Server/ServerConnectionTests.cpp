// The listener and the connections: framing, bounds, permissions, peers and
// the socket's set-up, through the real socket.
#include "ServerFixture.hpp"

#include <CLIServer.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace wm::servertest {
namespace {

const std::string kPing = R"({"kind":"ping"})";
const std::string kPong = "{\"ok\":true,\"text\":\"pong\"}\n";

// Standard error sent to a file while it lives, for the log lines.
class StderrCapture {
  public:
    StderrCapture() {
        char pattern[] = "/tmp/wmeXXXXXX";
        int fd = mkstemp(pattern);
        path_ = pattern;
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(fd, 2);
        reader_ = fd; // kept open: reading needs no new descriptor
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, 2);
        ::close(saved_);
        ::close(reader_);
        ::unlink(path_.c_str());
    }
    std::string text() const {
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = ::pread(reader_, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        return bytes;
    }
    // The lines that begin with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> found;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }

  private:
    std::string path_;
    int saved_ = -1;
    int reader_ = -1;
};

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
// slowly they are read.
class NoReadLimitTest : public ServerFixture {
  protected:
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

TEST_F(NoReadLimitTest, ConnectionsBeyondTheBoundAreClosedAtOnce) {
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
    EXPECT_EQ(refused, "");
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

TEST_F(FramingTest, SocketIsPrivate) {
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((home_->home() + "/.wend-moor").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(Listener, StaleFileAndOpenFolderAreReplacedQuietly) {
    ScopedHome home;
    std::string folder = home.home() + "/.wend-moor";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    std::ofstream(home.socketPath()) << "stale";
    StderrCapture log;
    auto store = startStore(home.socketPath());
    struct stat info {};
    ASSERT_EQ(::stat(home.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(log.lines("[CLIServer]"),
              std::vector<std::string>{"[CLIServer] listening on " + home.socketPath()});
}

// A home whose socket path has `length` bytes.
std::string homeSuffixFor(std::size_t length) {
    std::size_t base =
        std::string("/tmp/wmXXXXXX").size() + std::string("/.wend-moor/socket").size();
    return "/" + std::string(length - base - 1, 'h');
}

TEST(Listener, PathOf103BytesListensAnd104DoesNot) {
    {
        ScopedHome home(homeSuffixFor(103));
        ASSERT_EQ(home.socketPath().size(), 103u);
        auto store = startStore(home.socketPath());
        EXPECT_EQ(whileServing([&] { return roundTrip(home.socketPath(), kPing + "\n"); }), kPong);
    }
    ScopedHome home(homeSuffixFor(104));
    ASSERT_EQ(home.socketPath().size(), 104u);
    StderrCapture log;
    PanelStore store;
    std::string expected = "[CLIServer] socket path too long: " + home.socketPath();
    EXPECT_TRUE(runUntil([&] { return !log.lines(expected).empty(); }));
    EXPECT_EQ(log.lines("[CLIServer]"), std::vector<std::string>{expected});
    EXPECT_FALSE(std::filesystem::exists(home.socketPath()));
}

TEST(Listener, StartingTwiceOpensOneSocket) {
    ScopedHome home;
    StderrCapture log;
    auto store = startStore(home.socketPath());
    store->cliServer()->start();
    EXPECT_EQ(whileServing([&] { return roundTrip(home.socketPath(), kPing + "\n"); }), kPong);
    EXPECT_EQ(log.lines("[CLIServer] listening").size(), 1u);
}

// Takes the socket path over: clients reach only the newer server.
TEST(Listener, ASecondServerTakesThePathOver) {
    ScopedHome home;
    auto first = startStore(home.socketPath());
    first->addPanel();
    auto second = std::make_unique<PanelStore>();
    ASSERT_TRUE(runUntil([&] {
        std::string reply = whileServing([&] {
            return roundTrip(home.socketPath(), R"({"kind":"list"})"
                                                "\n");
        });
        auto decoded = decodeResponse(reply.substr(0, reply.find('\n')));
        return decoded && decoded->rows &&
               decoded->rows->size() == second->panels.get().size() - 1 &&
               second->panels.get().size() != first->panels.get().size();
    }));
}

// A peer of another user is closed without an answer. Needs root to connect
// as another user.
TEST_F(FramingTest, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    // Let the other user reach the socket, so that only the peer check stands.
    ASSERT_EQ(::chmod(home_->home().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((home_->home() + "/.wend-moor").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path().c_str(), 0666), 0);
    std::string socketPath = path();
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(11);
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const char request[] = "{\"kind\":\"ping\"}\n";
        (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char buffer[64];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        bool refused = n == 0 || (n < 0 && errno == ECONNRESET);
        _exit(refused ? 0 : n > 0 ? 12 : 13);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_TRUE(runUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: could not connect, 12: answered, 13: left open";
    EXPECT_EQ(ask(kPing), kPong); // our own user still is served
}

// Sockets open in this process, the server's ends included.
int openSockets();

// accept() running out of descriptors pauses and goes on: once descriptors
// are free again, a new connection is answered.
TEST_F(FramingTest, AcceptSurvivesRunningOutOfDescriptors) {
    StderrCapture log;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int baseline = openSockets();
    bool logged = false;
    // The accept thread holds a descriptor it took before blocking, so the
    // connection below is accepted; its next accept() finds none free. A
    // descriptor another thread closes meanwhile spoils the attempt: try again.
    for (int attempt = 0; attempt < 5 && !logged; ++attempt) {
        // The server's ends of earlier attempts must be closed first, or they
        // free a slot while the limit is tight.
        ASSERT_TRUE(runUntil([&] { return openSockets() == baseline; }, 5s));
        int probe = dup(0);
        ::close(probe);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(probe) + 16;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        // Take every free slot under the limit, then give one back for the
        // client's socket.
        std::vector<int> fillers;
        for (int spare; (spare = dup(0)) >= 0;)
            fillers.push_back(spare);
        ASSERT_FALSE(fillers.empty());
        ::close(fillers.back());
        fillers.pop_back();
        int fd = connectTo(path());
        logged =
            runUntil([&] { return !log.lines("[CLIServer] accept() failed: ").empty(); }, 1000ms);
        setrlimit(RLIMIT_NOFILE, &saved);
        for (int spare : fillers)
            ::close(spare);
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_TRUE(logged);
    EXPECT_NE(log.text().find("accept() failed: Too many open files"), std::string::npos);
    EXPECT_EQ(ask(kPing), kPong);
}

int openSockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0)
            ++count;
    }
    return count;
}

// Opens a connection whose reply (far larger than the socket buffers) is
// never read; returns its descriptor once the server has it.
int stalledReader(PanelStore& store, const std::string& path, int before) {
    const std::size_t replySize = 8u << 20;
    EXPECT_TRUE(store.cliAddCell(1, CellType::notes));
    EXPECT_TRUE(store.cliWriteNotes(1, 1, std::string(replySize, 'n')));
    int fd = connectTo(path);
    EXPECT_GE(fd, 0);
    writeAll(fd, R"({"kind":"notes-read","cell":"1.2"})"
                 "\n");
    EXPECT_TRUE(runUntil([&] { return openSockets() >= before + 2; }, 30s)) << "accepted";
    return fd;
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
    const int before = openSockets();
    int fd = stalledReader(store(), path(), before);
    EXPECT_TRUE(runUntil([&] { return openSockets() == before + 1; }, 30s))
        << "the server's end is still open";
    std::string bytes = readToEnd(fd);
    ::close(fd);
    EXPECT_LT(bytes.size(), 8u << 20) << "the reply was not cut short";
    EXPECT_EQ(ask(kPing), kPong);
}

// The one run of the default send time-out at its real length.
TEST(SendTimeOut, IsTenSecondsWithoutProgress) {
    ScopedHome home;
    auto store = startStore(home.socketPath(), testOptions(), kNoAutosave);
    const int before = openSockets();
    int fd = stalledReader(*store, home.socketPath(), before);
    auto start = std::chrono::steady_clock::now();
    // The server's end closed: our end hangs up, whatever else the process has open.
    auto hungUp = [&] {
        pollfd entry{fd, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP));
    };
    EXPECT_TRUE(runUntil(hungUp, 40s)) << "never let go";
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

// Without a read time-out, so that a slow machine cannot end the
// connections before their lines are in.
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
