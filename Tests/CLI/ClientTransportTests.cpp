// Reaching the application: missing or stale sockets, the path length limit,
// the receive time-out and long replies.
#include "CLISocket.hpp"
#include "ClientHarness.hpp"
#include "ClientTransport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace wm::test {
namespace {

// The exact message for every failed connection, naming the socket path under the given home.
std::string unreachable(const std::string& home) {
    return "Cannot reach Wend Moor. Is the app running?\n  (socket: " + home +
           "/.wend-moor/socket)\n";
}

TEST(Transport, NoSocketFileIsUnreachable) {
    TempDir home;
    ClientRun run = runClient({"ping"}, home.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, unreachable(home.path()));
}

TEST(Transport, StaleSocketFileIsUnreachable) {
    TempDir home;
    const std::string folder = home.path() + "/.wend-moor";
    ::mkdir(folder.c_str(), 0700);
    // Binding makes the socket file and closing the socket leaves it with no listener, so a
    // connect is refused. The address was zeroed, so the copied path ends with a NUL.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/socket";
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    for (const char* command : {"ping", "watch", "list"}) {
        ClientRun run = runClient({command}, home.path());
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, unreachable(home.path())) << command;
    }
}

// A home folder whose socket path is exactly `length` bytes long.
std::string homeForSocketPath(const TempDir& base, std::size_t length) {
    // For base "/tmp/abc" the home starts as "/tmp/abc/" (9 bytes) and, for length 104, gets 104 -
    // 18 - 9 = 77 'h's, so the socket path is 9 + 77 + 18 = 104 bytes. The base plus the suffix
    // must be shorter than `length`, or the unsigned subtraction wraps around.
    const std::size_t suffix = std::strlen("/.wend-moor/socket");
    std::string home = base.path() + "/";
    home += std::string(length - suffix - home.size(), 'h');
    ::mkdir(home.c_str(), 0700);
    return home;
}

// With no application at all, a 104-byte path is reported as too long rather than unreachable;
// with the next test this fixes 103 bytes as the longest accepted.
TEST(Transport, SocketPathOf104BytesIsTooLong) {
    TempDir base;
    const std::string home = homeForSocketPath(base, 104);
    for (const char* command : {"ping", "watch"}) {
        ClientRun run = runClient({command}, home);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "socket path too long\n");
    }
}

TEST(Transport, SocketPathOf103BytesConnects) {
    TempDir base;
    const std::string home = homeForSocketPath(base, 103);
    FakeApp app(home, {{Step::write(line(R"({"ok":true,"text":"pong"})"))}});
    ClientRun run = runClient({"ping"}, home);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "pong\n");
}

TEST(Transport, SilentAppTimesOutAfterFiveSeconds) {
    TempDir home;
    FakeApp app(home.path(), {{Step::hold()}});
    const auto started = Clock::now();
    ClientRun run = runClient({"ping"}, home.path());
    const auto waited = Clock::now() - started;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: no response from app (is it running?)\n");
    // Half a second of slack below the five-second limit allows for timer and clock rounding.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

// The time-out is per read: a reply that keeps coming is read whole.
TEST(Transport, LongReplyInManyReadsIsDecodedWhole) {
    TempDir home;
    std::string text;
    // The text grows past 600 KiB; holding only letters, digits, spaces and newlines, it needs
    // just its newlines escaped to fit in a JSON string.
    for (int i = 0; text.size() < 600 * 1024; ++i)
        text += "line " + std::to_string(i) + " of the history\n";
    const std::string json = R"({"ok":true,"text":")" + [&] {
        std::string escaped;
        for (char c : text)
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        return escaped;
    }() + "\"}";
    Script script;
    // Sent in 100,000-byte pieces, so the client gets the reply across many reads; the newline
    // ending the line comes last, on its own.
    for (std::size_t at = 0; at < json.size(); at += 100000) {
        script.push_back(Step::write(json.substr(at, 100000)));
        script.push_back(Step::drain());
    }
    script.push_back(Step::write("\n"));
    FakeApp app(home.path(), {script});
    ClientRun run = runClient({"capture", "1.1", "--scrollback", "100000"}, home.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), text.size());
    EXPECT_TRUE(run.out == text);
}

// A listener that never accepts, its queue full: the state of a frozen
// application that clients kept trying.
class FullBacklog {
  public:
    explicit FullBacklog(const std::string& home) {
        const std::string folder = home + "/.wend-moor";
        ::mkdir(folder.c_str(), 0700);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/socket";
        std::memcpy(address.sun_path, path.data(), path.size());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 0);
        // The backlog is 0, then non-blocking connects go on until one fails; on Linux a Unix
        // socket whose queue is full fails with EAGAIN, which marks it full. If all 64 succeed or
        // one fails otherwise, full() stays false and the tests stop at their assertion.
        for (int i = 0; i < 64; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                full_ = errno == EAGAIN;
                ::close(fd);
                break;
            }
            // Kept open so that their connections hold the queue full until the destructor closes
            // them.
            queued_.push_back(fd);
        }
    }
    ~FullBacklog() {
        for (int fd : queued_)
            ::close(fd);
        ::close(listener_);
    }
    bool full() const { return full_; }

  private:
    int listener_ = -1;
    std::vector<int> queued_;
    bool full_ = false;
};

// The one run of the connect time-out at its real length.
TEST(Transport, AFullListenQueueIsUnreachableAfterFiveSeconds) {
    TempDir home;
    FullBacklog frozen(home.path());
    ASSERT_TRUE(frozen.full());
    const auto started = Clock::now();
    ClientRun run = runClient({"ping"}, home.path());
    const auto waited = Clock::now() - started;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, unreachable(home.path()));
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    // The upper bound keeps the wait near the five-second limit.
    EXPECT_LE(waited, std::chrono::milliseconds(9000));
}

TEST(Transport, ConnectingHasTheSameLimitAsReading) {
    TempDir home;
    FullBacklog frozen(home.path());
    ASSERT_TRUE(frozen.full());
    ::setenv("HOME", home.path().c_str(), 1);
    const auto started = Clock::now();
    for (const char* command : {"ping", "list"})
        EXPECT_FALSE(sendOne(CLIRequest(command), std::chrono::milliseconds(200)));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
}

// Started with standard output closed, watch must not take the socket for
// it: the application receives the request line and nothing else.
TEST(Transport, WatchWithClosedOutputWritesOnlyItsRequest) {
    TempDir home;
    const std::string folder = home.path() + "/.wend-moor";
    ::mkdir(folder.c_str(), 0700);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/socket";
    std::memcpy(address.sun_path, path.data(), path.size());
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ClientOptions options;
    options.environment = {"HOME=" + home.path()};
    // With standard output closed, a socket opened next could take descriptor 1, and the replies
    // the client prints would then go back into the socket.
    options.closedOutput = true;
    ClientProcess client({"watch"}, options);
    int fd = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    // The receive time-out keeps the read loop below from blocking forever if the client never
    // closes its end.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string reply = line(R"({"ok":true,"rows":[]})");
    ASSERT_TRUE(sendAll(fd, reply + reply));
    // The client prints both, then sees the end and exits: whatever it
    // wrote to the socket has arrived by the time it has closed it.
    ::shutdown(fd, SHUT_WR);
    std::string received;
    char buffer[4096];
    // Reads until the client closes its end, or the time-out or an error ends the loop.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ClientRun run = client.finish();
    ::close(fd);
    ::close(listener);
    // Exactly the one encoded request line must have arrived, with nothing of the two replies
    // after it.
    EXPECT_EQ(received, encodeLine(CLIRequest("watch")));
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
} // namespace wm::test
