// Helpers for the socket server tests: a real store on the test thread's main
// loop, and socket clients that run on their own threads while the test
// thread keeps the loop turning.
#pragma once

#include "TestSupport.hpp"

#include <CLIServer.hpp>
#include <PanelStore.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wm::servertest {

using namespace std::chrono_literals;
using test::runFor;
using test::runUntil;
using test::ScopedHome;
using test::tmux;
using test::tmuxAvailable;
using test::tmuxLine;
using test::tmuxOutput;

// Runs `work` on a thread of its own and turns the loop until it is done.
template <typename F> auto whileServing(F&& work) {
    auto result = std::async(std::launch::async, std::forward<F>(work));
    runUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
    return result.get();
}

// A connected client socket (-1 when it could not connect).
int connectTo(const std::string& path);
// Writes every byte; false when the peer went.
bool writeAll(int fd, const std::string& bytes);
// Reads until the peer closes (or `timeout` passes); returns the bytes.
std::string readToEnd(int fd, std::chrono::milliseconds timeout = 10s);
// Sends `bytes` on a new connection and reads everything the server writes
// before it closes. Call from a thread other than the loop's.
std::string roundTrip(const std::string& path, const std::string& bytes);

// The limits of a store in these tests: no window starts a cell's session,
// so new cells are answered at once.
CLIServerOptions testOptions();

// The application's own autosave quiet period.
inline constexpr std::chrono::milliseconds kAppAutosave = PanelStoreOptions{}.autosaveQuietPeriod;
// A store that saves nothing while a test runs: for tests of megabytes of
// notes, whose saves (on the main thread) would only slow the loop.
inline constexpr std::chrono::milliseconds kNoAutosave = std::chrono::hours(1);

// A ping request, and its whole answer.
inline const std::string kPing = R"({"kind":"ping"})";
inline const std::string kPong = "{\"ok\":true,\"text\":\"pong\"}\n";

// A store in the private home, serving on its socket, with a stand-in for
// the main window (which does nothing) as if the window were open.
std::unique_ptr<PanelStore>
startStore(const std::string& socketPath, CLIServerOptions options = testOptions(),
           std::chrono::milliseconds autosaveQuietPeriod = kAppAutosave);

// A connection that reads reply lines one at a time.
class LineClient {
  public:
    explicit LineClient(const std::string& path);
    ~LineClient();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(const std::string& bytes);
    // The next line (without its line feed); nullopt at the end of the stream
    // or when `timeout` passes. Does not turn the loop.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
    // True when the peer has closed and nothing more is waiting.
    bool closedByPeer(std::chrono::milliseconds timeout = 10s);

  private:
    int fd_ = -1;
    std::string pending_;
};

// A line read while the loop turns on the test thread.
std::optional<std::string> readLineServing(LineClient& client,
                                           std::chrono::milliseconds timeout = 10s);

// Standard error sent to a file while it lives, for the log lines.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const;
    // The lines that begin with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const;

  private:
    std::string path_;
    int saved_ = -1;
    int reader_ = -1;
};

// Sockets open in this process, the server's ends included.
int openSockets();

} // namespace wm::servertest
