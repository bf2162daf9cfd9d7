// The application keeps answering while a notes cell takes a very long
// line: a client loop pings it all along and every answer is timed. The
// limits here leave room for a loaded machine; bench/NotesBench measures the
// editor's real figures.
#include "AppHarness.hpp"
#include "AppWindowSupport.hpp"

#include <CLIProtocol.hpp>
#include <CLISocket.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace wm::test;
using Clock = std::chrono::steady_clock;

namespace {

// The longest a ping may wait here: well inside the client's own 5 s, on a
// machine loaded at twice its cores too (the application used to stop
// answering for about 100 s; idle, the longest wait is about 0.1 s, which
// NotesBench measures). A notes text is never copied on the main thread: on
// a loaded machine each fresh page of a copy of megabytes is slow to fault.
constexpr auto kAnswerLimit = 4s;

// One request line to the application's socket and its reply line; nothing
// when there is no reply by `deadline`.
std::optional<std::string> ask(const std::string& socket, const std::string& line,
                               Clock::time_point deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    std::optional<std::string> reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        wm::sendAll(fd, line)) {
        std::string received;
        char buffer[65536];
        while (Clock::now() < deadline) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0)
                break;
            received.append(buffer, static_cast<size_t>(count));
            if (auto end = received.find('\n'); end != std::string::npos) {
                reply = received.substr(0, end);
                break;
            }
        }
    }
    ::close(fd);
    return reply;
}

std::optional<std::string> ask(const AppHarness& app, const wm::CLIRequest& request,
                               std::chrono::milliseconds timeout) {
    return ask(app.home() + "/.wend-moor/socket", wm::encodeLine(request), Clock::now() + timeout);
}

// Pings the application over and over on a thread of its own and keeps the
// longest wait for an answer, and whether any ping went unanswered.
class PingLoop {
  public:
    explicit PingLoop(const AppHarness& app)
        : socket_(app.home() + "/.wend-moor/socket"), thread_([this] { run(); }) {}
    ~PingLoop() { stop(); }

    void stop() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    Clock::duration longest() const { return longest_.load(); }
    int pings() const { return pings_.load(); }
    int unanswered() const { return unanswered_.load(); }

  private:
    void run() {
        const std::string line = wm::encodeLine(wm::CLIRequest("ping"));
        while (!stopping_) {
            auto start = Clock::now();
            auto reply = ask(socket_, line, start + 30s);
            auto waited = Clock::now() - start;
            ++pings_;
            if (!reply || reply->find("pong") == std::string::npos)
                ++unanswered_;
            if (waited > longest_.load())
                longest_ = waited;
            std::this_thread::sleep_for(10ms);
        }
    }

    std::string socket_;
    std::atomic<bool> stopping_{false};
    std::atomic<Clock::duration> longest_{Clock::duration::zero()};
    std::atomic<int> pings_{0};
    std::atomic<int> unanswered_{0};
    std::thread thread_;
};

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One line of `bytes` bytes: words of letters, no line break.
std::string oneLine(size_t bytes) {
    std::string text(bytes, ' ');
    for (size_t i = 0; i < bytes; ++i)
        if (i % 9 != 8)
            text[i] = static_cast<char>('a' + i % 26);
    return text;
}

class AppNotes : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(app.launch());
        ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
        ASSERT_EQ(app.client({"new-cell", "--row", "1", "--type", "notes"}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return cellCount(app.rows(), 0) == 2; }, 10s));
    }

    // The notes cell's text as the application has it.
    std::optional<std::string> notes() {
        auto reply = ask(app, wm::CLIRequest("notes-read", "1.2"), 30s);
        if (!reply)
            return std::nullopt;
        auto response = wm::decodeResponse(*reply);
        if (!response || !response->ok || !response->text)
            return std::nullopt;
        return response->text;
    }

    AppHarness app;
};

// A 15 MB one-line notes-write: the write is answered, the text is kept byte
// for byte, and pings are answered all along while the editor shows it and
// for a while after.
TEST_F(AppNotes, AFifteenMegabyteLineKeepsTheAppAnswering) {
    const std::string text = oneLine(15'000'000);
    PingLoop loop(app);
    const auto asked = Clock::now();
    auto reply = ask(app, wm::CLIRequest("notes-write", "1.2", std::nullopt, text), 30s);
    ASSERT_TRUE(reply && reply->find("\"ok\":true") != std::string::npos)
        << reply.value_or("no reply") << " after " << millis(Clock::now() - asked) << " ms\n"
        << app.log();
    ASSERT_TRUE(waitUntil([&] { return loop.pings() >= 20; }, 30s));
    // The editor shows it in steps meanwhile, the state file is saved.
    auto until = Clock::now() + 6s;
    waitUntil([&] { return Clock::now() > until; }, 10s);
    loop.stop();
    EXPECT_EQ(loop.unanswered(), 0);
    EXPECT_LT(loop.longest(), kAnswerLimit) << millis(loop.longest()) << " ms";
    std::printf("longest wait of %d pings: %.0f ms\n", loop.pings(), millis(loop.longest()));
    EXPECT_TRUE(notes() == text) << "the text changed";
}

// Typing into a paragraph of a megabyte: every key lands in the text, which
// is otherwise kept byte for byte, and pings are answered all along.
TEST_F(AppNotes, TypingIntoAMegabyteParagraphKeepsTheAppAnswering) {
    const std::string text = oneLine(1'000'000);
    ASSERT_TRUE(ask(app, wm::CLIRequest("notes-write", "1.2", std::nullopt, text), 30s));
    ASSERT_EQ(app.client({"focus", "1.2"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.2"; }, 10s));
    ASSERT_TRUE(app.focusWindow());
    // The caret stays at the start: the typing goes before the text. A key
    // typed while the editor still shows the text written is not taken (the
    // written text wins), so the first key is typed until one lands.
    std::optional<std::string> now;
    ASSERT_TRUE(waitUntil(
        [&] {
            app.xdotool({"type", "x"});
            return waitUntil([&] { return (now = notes()) && now->size() > text.size(); }, 2s);
        },
        20s));
    const std::string first(now->size() - text.size(), 'x');
    ASSERT_EQ(*now, first + text);
    PingLoop loop(app);
    const std::string typed = "typed into a long paragraph ";
    app.xdotool({"type", "--delay", "15", typed});
    // Read now and then: each read is a megabyte's copy.
    EXPECT_TRUE(waitUntil(
        [&] {
            std::this_thread::sleep_for(250ms);
            return (now = notes()) == first + typed + text;
        },
        20s))
        << now.value_or("none").substr(0, 80);
    loop.stop();
    EXPECT_EQ(loop.unanswered(), 0);
    EXPECT_LT(loop.longest(), kAnswerLimit) << millis(loop.longest()) << " ms";
    std::printf("longest wait of %d pings: %.0f ms\n", loop.pings(), millis(loop.longest()));
}

} // namespace
