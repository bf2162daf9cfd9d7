// The socket server's listening socket: prepares the socket file, listens,
// and hands each accepted connection of our own user to its owner.
//
// Threads: `start` and `stop` run on the main thread; one thread of its own
// accepts. The admit function runs on that thread and must not block.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace wm {

class CLIListener {
  public:
    // Takes an accepted descriptor of our own user; it owns it from then on.
    using Admit = std::function<void(int fd)>;

    explicit CLIListener(Admit admit);
    // Stops accepting (see `stop`).
    ~CLIListener();
    CLIListener(const CLIListener&) = delete;
    CLIListener& operator=(const CLIListener&) = delete;

    // Starts listening at CLISocket::path() on the accept thread and returns
    // at once; a failure is logged.
    void start();
    // Stops the accept thread and waits for it, then closes the listening
    // socket. The socket file stays.
    void stop();

  private:
    void run();
    int openListener(const std::string& path);
    void acceptLoop();
    bool pauseAccepting();

    const Admit admit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int listenFD_ = -1;
    std::thread thread_;
    bool failing_ = false; // accept() keeps failing; logged once (accept thread)
};

} // namespace wm
