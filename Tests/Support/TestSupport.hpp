// Helpers shared by the tests of the core and the socket server: main-loop
// driving with deadlines, and a private home folder and tmux server per test.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wm::test {

// Runs the default main context until `condition` holds or `timeout` passes;
// returns whether it held.
bool runUntil(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the default main context for `duration`, then dispatches whatever is
// ready by then (so runFor(0ms) runs the pending work). Used to show that
// nothing happens within a window, or to let posted work run; never to wait
// for something that takes time.
void runFor(std::chrono::milliseconds duration);

// A temporary HOME and TMUX_TMPDIR for one test, both under one short /tmp
// folder (HOME is that folder plus `homeSuffix`); restores the old values,
// stops the private tmux server and removes the folder when destroyed.
class ScopedHome {
  public:
    explicit ScopedHome(const std::string& homeSuffix = "");
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::string& home() const { return home_; }
    std::string stateFile() const { return home_ + "/.wend-moor/state.json"; }
    std::string socketPath() const { return home_ + "/.wend-moor/socket"; }

  private:
    std::string root_;
    std::string home_;
    std::string oldHome_;
    std::string oldTmuxDir_;
    bool hadHome_ = false;
    bool hadTmuxDir_ = false;
};

// Counts atomic saves of one file in a folder: each save ends by renaming
// its temporary file to the name, and the kernel reports every rename apart
// (each carries a cookie of its own, so none is merged with another). A save
// is counted once it is whole on disk. Read without blocking.
class SaveCounter {
  public:
    SaveCounter(const std::string& folder, std::string name);
    ~SaveCounter();
    SaveCounter(const SaveCounter&) = delete;
    SaveCounter& operator=(const SaveCounter&) = delete;
    int count();

  private:
    int fd_ = -1;
    std::string name_;
    int count_ = 0;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Writes a whole file, creating its folder.
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// tmux in /usr/bin or /usr/local/bin; empty when there is none.
std::string tmuxPath();
bool tmuxAvailable();
// Runs tmux with the arguments against the private server; true when it
// exited 0.
bool tmux(const std::vector<std::string>& arguments);

// Runs a program (absolute path) and returns its standard output; nullopt
// when it could not run or exited non-zero.
std::optional<std::string> commandOutput(const std::string& path,
                                         const std::vector<std::string>& arguments);

// tmux's standard output against the private server, as it came.
std::optional<std::string> tmuxOutput(const std::vector<std::string>& arguments);
// The same trimmed of its final line feed: the one line a format prints.
std::optional<std::string> tmuxLine(const std::vector<std::string>& arguments);

// Stops the private tmux server and waits until it has exited; true when it
// has, or when there was none. Until then it may still take a connection, and
// a command sent to it fails with "server exited unexpectedly".
bool killTmuxServer(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Stalls the private tmux server (SIGSTOP), as a busy or swapping machine
// does, and lets it run again (SIGCONT) when resumed or destroyed, whatever
// the test did in between. Destroy it before the ScopedHome, whose end asks
// the server to stop.
class StoppedServer {
  public:
    StoppedServer() = default;
    ~StoppedServer() { resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

    // Stops the server that runs now; false when there is none.
    bool stop();
    void resume();

  private:
    int pid_ = 0;
};

} // namespace wm::test
