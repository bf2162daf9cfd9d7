// The listening socket: its file and folder, the path's length, a second
// server, peers of another user and accept() without descriptors, through
// the real socket.
#include "ServerFixture.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace wm::servertest {
namespace {

using ListenerTest = ServerFixture;

TEST_F(ListenerTest, SocketIsPrivate) {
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
        EXPECT_EQ(store->serverProblem.get(), "");
    }
    ScopedHome home(homeSuffixFor(104));
    ASSERT_EQ(home.socketPath().size(), 104u);
    StderrCapture log;
    PanelStore store;
    std::string expected = "[CLIServer] socket path too long: " + home.socketPath();
    EXPECT_TRUE(runUntil([&] { return !log.lines(expected).empty(); }));
    EXPECT_EQ(log.lines("[CLIServer]"), std::vector<std::string>{expected});
    EXPECT_FALSE(std::filesystem::exists(home.socketPath()));
    // The window is told why no client reaches it.
    EXPECT_TRUE(runUntil([&] {
        return store.serverProblem.get() == "socket path too long: " + home.socketPath();
    })) << store.serverProblem.get();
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
TEST_F(ListenerTest, APeerOfAnotherUserIsRefused) {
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

// accept() running out of descriptors pauses and goes on: once descriptors
// are free again, a new connection is answered. The episode is logged once,
// not at every try.
TEST_F(ListenerTest, AcceptSurvivesRunningOutOfDescriptors) {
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
        if (logged)
            runFor(500ms); // accept() is tried again every 100 ms meanwhile
        setrlimit(RLIMIT_NOFILE, &saved);
        for (int spare : fillers)
            ::close(spare);
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_TRUE(logged);
    EXPECT_NE(log.text().find("accept() failed: Too many open files"), std::string::npos);
    EXPECT_EQ(ask(kPing), kPong);
    // One line for the whole episode, and one when it is over.
    EXPECT_EQ(log.lines("[CLIServer] accept() failed").size(), 1u) << log.text();
    EXPECT_EQ(log.lines("[CLIServer] accepting again").size(), 1u) << log.text();
}

} // namespace
} // namespace wm::servertest
