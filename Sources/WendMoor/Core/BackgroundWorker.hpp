// One background thread owned by one object: tasks run on it in the order
// they were posted, and the owner's destruction waits for every task posted
// so far. Nothing of its work outlives its owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace wm {

class BackgroundWorker {
  public:
    BackgroundWorker() = default;
    // Runs the tasks still queued, then joins the thread.
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Queues `task`; the thread starts with the first task. When no thread
    // can be made, the task runs here, before this returns.
    void post(std::function<void()> task);
    // Waits until every task posted so far has run.
    void drain();

  private:
    void loop();

    /*
     * The mutex guards the queue, `busy` and `stopping`; a task runs with it
     * released. `changed` is signalled on every post, on every task done and
     * on stop.
     */
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace wm
