// What the client tests share: a temporary folder, a fake application that
// listens on the real socket path and answers from a script, and a runner for
// the built `wend-moor` binary.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wm::test {

using Clock = std::chrono::steady_clock;
inline constexpr auto kDeadline = std::chrono::seconds(20);

// A fresh folder under /tmp (short, so socket paths fit), removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// One thing the fake application does on a connection, in order.
struct Step {
    enum class Kind { Write, Drain, Hold } kind;
    std::string bytes;

    static Step write(std::string bytes) { return {Kind::Write, std::move(bytes)}; }
    // Waits until the client has read everything written so far.
    static Step drain() { return {Kind::Drain, {}}; }
    // Keeps the connection open until release() or the end of the test.
    static Step hold() { return {Kind::Hold, {}}; }
};
using Script = std::vector<Step>;

// A listening socket at <home>/.wend-moor/socket. Each accepted connection
// has its request line recorded and runs the next script (a connection beyond
// the scripts is closed at once); then the connection is closed.
class FakeApp {
  public:
    FakeApp(const std::string& home, std::vector<Script> scripts);
    ~FakeApp();
    FakeApp(const FakeApp&) = delete;

    // Stops accepting; afterwards connections() also counts connections that
    // were queued but never accepted.
    void stop();
    // Lets every held connection close.
    void release();
    std::vector<std::string> requests();
    int connections();

  private:
    void serve();
    void handle(int fd, const Script& script);
    bool waitHeld();

    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::vector<Script> scripts_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool releasedFlag_ = false;
    std::vector<std::string> requests_;
    int accepted_ = 0;
    int queued_ = 0;
    bool stopped_ = false;
};

// Replies the fake application writes, as lines.
std::string line(const std::string& json);

struct ClientRun {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

struct ClientOptions {
    std::vector<std::string> environment; // "NAME=value"; nothing else inherited
    std::string workingDirectory;         // empty: the test's own
    std::optional<unsigned> userID;       // run as this user (needs root)
    std::string program = WEND_MOOR_BINARY;
    bool closedOutput = false; // start with descriptor 1 closed
};

// A running client with its standard output and error on pipes.
class ClientProcess {
  public:
    ClientProcess(const std::vector<std::string>& arguments, const ClientOptions& options);
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;

    // Reads standard output until it holds a line feed; the text so far.
    std::string readOutputLine();
    void closeOutput();
    // Reads both streams to their end and waits for the exit, within the
    // deadline (the child is killed past it).
    ClientRun finish();

  private:
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs the client to its end with HOME set to `home` (plus `extra`).
ClientRun runClient(const std::vector<std::string>& arguments, const std::string& home,
                    std::vector<std::string> extra = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text, unsigned mode = 0644);

} // namespace wm::test
