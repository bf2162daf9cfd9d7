/*
 * Runs posted tasks in order on one lazily started thread. `enqueue` starts the thread on its
 * first task and appends to the queue under `lock_`. `loop` pops a task, marks `busy_` and runs it
 * with the lock released, then signals `changed_`, which `drain` waits on. The destructor only
 * sets `stopping_`, so queued tasks still run before the thread exits; `cancel` also empties the
 * queue and requests stop.
 */
#include "BackgroundWorker.hpp"

#include <DiagnosticLog.hpp>

#include <system_error>

namespace wm {

BackgroundWorker::~BackgroundWorker() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void BackgroundWorker::cancel() {
    std::deque<std::function<void()>> dropped; // let go of outside the lock
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        // Swapped out so the dropped tasks, and whatever they capture, are destroyed after the
        // lock is released.
        dropped.swap(queue_);
    }
    stop_.request_stop();
    changed_.notify_all();
    // A task that cancels its own worker must not join its own thread, which would throw.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void BackgroundWorker::post(std::function<void()> task) {
    enqueue(std::move(task), true);
}

void BackgroundWorker::postOrDrop(std::function<void()> task) {
    enqueue(std::move(task), false);
}

void BackgroundWorker::enqueue(std::function<void()> task, bool runHereWithoutThread) {
    std::unique_lock guard(lock_);
    // Once stopping, every task is dropped silently, even one sent through post.
    if (stopping_)
        return;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            // Unlocked before the task runs here, so the task may post to this worker again
            // without deadlocking.
            guard.unlock();
            if (runHereWithoutThread)
                task();
            return;
        }
    }
    queue_.push_back(std::move(task));
    guard.unlock();
    changed_.notify_all();
}

void BackgroundWorker::drain() {
    std::unique_lock guard(lock_);
    // busy_ is part of the condition, so a task already popped but still running keeps drain
    // waiting.
    changed_.wait(guard, [this] { return queue_.empty() && !busy_; });
}

bool BackgroundWorker::drainFor(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [this] { return queue_.empty() && !busy_; });
}

void BackgroundWorker::loop() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        // Returns only when stopping and the queue is empty, so the destructor's stop lets queued
        // tasks finish first.
        if (queue_.empty())
            return; // stopping, and nothing left to run
        auto task = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        guard.unlock();
        try {
            task();
        } catch (...) {
            // A failed task ends alone; the queue goes on.
            logCaughtOnce("BackgroundWorker", "a background task");
        }
        guard.lock();
        // Cleared before notifying, so a drain woken here sees the finished task as done.
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace wm
