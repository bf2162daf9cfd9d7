// One background thread owned by one object: tasks run on it in the order
// they were posted, and the owner's destruction waits for every task posted
// so far. Nothing of its work outlives its owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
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
    // can be made, the task runs here, before this returns. Once the worker
    // is cancelled, tasks are dropped.
    void post(std::function<void()> task);
    // The same, but without a thread the task is dropped, as a failed run
    // would be: for work the caller (the main thread) must never wait for.
    void postOrDrop(std::function<void()> task);
    // Waits until every task posted so far has run.
    void drain();
    // The same, waiting at most `limit`; true when they all ran.
    bool drainFor(std::chrono::milliseconds limit);
    // Drops the queued tasks, asks the running one to stop (through
    // `stopToken`) and joins the thread; later posts are dropped.
    void cancel();
    // Stopped by `cancel`: a task hands it to whatever it waits on (a child
    // process, a pause) so that cancelling ends the wait at once.
    std::stop_token stopToken() const { return stop_.get_token(); }

  private:
    void enqueue(std::function<void()> task, bool runHereWithoutThread);
    void loop();

    /*
     * The mutex guards the queue, `busy` and `stopping`; a task runs with it
     * released. `changed` is signalled on every post, on every task done and
     * on stop. `stop_` is thread-safe by itself.
     */
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::stop_source stop_;
    std::thread thread_;
};

} // namespace wm
