#include "TmuxScrollQueue.hpp"

#include "TmuxManager.hpp"

#include <system_error>

namespace wm {

TmuxScrollQueue::TmuxScrollQueue(Runner run, std::chrono::milliseconds joinWait)
    : shared_(std::make_shared<Shared>()), joinWait_(joinWait) {
    shared_->run = run ? std::move(run) : [](const Command& command) { TmuxManager::run(command); };
}

// Drops what has not run yet and waits (bounded) for the command running.
TmuxScrollQueue::~TmuxScrollQueue() {
    bool idle = false;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->commands.clear();
        idle = shared_->idle.wait_for(lock, joinWait_, [&] { return !shared_->draining; });
    }
    if (!worker_.joinable())
        return;
    if (idle)
        worker_.join();
    else
        worker_.detach();
}

void TmuxScrollQueue::push(Command command) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->commands.push_back(std::move(command));
        if (shared_->draining)
            return;
        shared_->draining = true;
    }
    // The previous worker found the queue empty and is returning.
    if (worker_.joinable())
        worker_.join();
    try {
        worker_ = std::thread(drain, shared_);
    } catch (const std::system_error&) {
        std::lock_guard lock(shared_->mutex);
        shared_->commands.clear();
        shared_->draining = false;
    }
}

// The worker: runs the queued commands until none is left.
void TmuxScrollQueue::drain(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        Command command;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->commands.empty()) {
                shared->draining = false;
                shared->idle.notify_all();
                return;
            }
            command = std::move(shared->commands.front());
            shared->commands.pop_front();
        }
        shared->run(command);
    }
}

} // namespace wm
