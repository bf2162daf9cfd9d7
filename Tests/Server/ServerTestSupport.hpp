// Helpers for the socket server tests: a private home and tmux server, a real
// store on the test thread's main loop, and socket clients that run on their
// own threads while the test thread keeps the loop turning.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wm {
class PanelStore;
}

namespace wm::servertest {

using namespace std::chrono_literals;

// Turns the default main context until `condition` holds or `timeout` passes.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);
// Turns the loop for a while: only to show that nothing happens meanwhile.
void runFor(std::chrono::milliseconds duration);

// Runs `work` on a thread of its own and turns the loop until it is done.
template <typename F> auto whileServing(F&& work) {
    auto result = std::async(std::launch::async, std::forward<F>(work));
    runUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
    return result.get();
}

// A temporary HOME and TMUX_TMPDIR (short /tmp paths); kills the private tmux
// server and removes both folders at the end.
class PrivateHome {
  public:
    explicit PrivateHome(const std::string& homeSuffix = "");
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;
    const std::string& home() const { return home_; }
    std::string socketPath() const { return home_ + "/.wend-moor/socket"; }

  private:
    std::string root_;
    std::string home_;
    std::string tmuxDir_;
};

// tmux against the private server; true when it exited 0. `output` receives
// standard output when given.
bool tmux(const std::vector<std::string>& arguments, std::string* output = nullptr);
std::string tmuxPath();

// A connected client socket (-1 when it could not connect).
int connectTo(const std::string& path);
// Writes every byte; false when the peer went.
bool writeAll(int fd, const std::string& bytes);
// Reads until the peer closes (or `timeout` passes); returns the bytes.
std::string readToEnd(int fd, std::chrono::milliseconds timeout = 10s);
// Sends `bytes` on a new connection and reads everything the server writes
// before it closes. Call from a thread other than the loop's.
std::string roundTrip(const std::string& path, const std::string& bytes);

// A store in the private home, serving on its socket.
std::unique_ptr<PanelStore> startStore(const std::string& socketPath);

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

} // namespace wm::servertest
