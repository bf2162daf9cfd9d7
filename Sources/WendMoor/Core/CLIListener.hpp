// The socket server's listening socket: prepares the socket file, listens,
// and hands each accepted connection of our own user to its owner.
//
// Threads: `start` and `stop` run on the main thread; one thread of its own
// accepts. The admit and problem functions run on that thread and must not
// block.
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
    // Told why the socket is not served (it could not be opened, or accept()
    // failed for good); the failure is logged as well.
    using Problem = std::function<void(const std::string& why)>;

    CLIListener(Admit admit, Problem problem);
    // Stops accepting (see `stop`).
    ~CLIListener();
    CLIListener(const CLIListener&) = delete;
    CLIListener& operator=(const CLIListener&) = delete;

    // Starts listening at CLISocket::path() on the accept thread and returns
    // at once; a failure is logged and told to the problem function.
    void start();
    // Stops the accept thread and waits for it, then closes the listening
    // socket. The socket file stays.
    void stop();

  private:
    void run();
    int openListener(const std::string& path, std::string& failure);
    void acceptLoop();
    bool pauseAccepting();

    const Admit admit_;
    const Problem problem_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int listenFD_ = -1;
    std::thread thread_;
    bool failing_ = false; // accept() keeps failing; logged once (accept thread)
};

} // namespace wm
