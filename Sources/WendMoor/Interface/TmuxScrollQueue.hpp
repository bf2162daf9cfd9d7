// The tmux commands of one scroll container's wheel steps, run on a worker
// thread one after the other in the order the events came (a later step
// never overtakes an earlier one). The mutex guards the queue and the flag
// only; it is never held while a command runs.
//
// The container owns its queue. When the queue goes, the commands not yet
// run are dropped and the worker is joined; only a worker still inside one
// command after `joinWait` (a stalled tmux) is let go, holding nothing but
// its own copies of the commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wm {

class TmuxScrollQueue {
  public:
    using Command = std::vector<std::string>;
    using Runner = std::function<void(const Command&)>;

    // `run` runs one command to its end (by default, TmuxManager::run).
    explicit TmuxScrollQueue(Runner run = {},
                             std::chrono::milliseconds joinWait = std::chrono::milliseconds(500));
    ~TmuxScrollQueue();
    TmuxScrollQueue(const TmuxScrollQueue&) = delete;
    TmuxScrollQueue& operator=(const TmuxScrollQueue&) = delete;

    // Queues one command and returns at once; the worker starts when none
    // runs. With no thread to spare, the queued commands are dropped (the
    // next step tries again). Main thread.
    void push(Command command);

  private:
    struct Shared {
        Runner run;
        std::mutex mutex;
        std::condition_variable idle;
        std::deque<Command> commands;
        bool draining = false;
    };
    static void drain(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::chrono::milliseconds joinWait_;
    std::thread worker_; // the last worker started; main thread only
};

} // namespace wm
