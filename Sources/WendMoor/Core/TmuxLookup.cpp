/*
 * Runs the probe and shares its answer: find probes or waits on the condition variable,
 * afterLookup queues callbacks that the probing thread calls after storing the answer, and cached
 * reads the stored answer without waiting.
 */
#include "TmuxLookup.hpp"

#include "DetachedThread.hpp"

#include <algorithm>
#include <utility>

namespace wm {

TmuxLookup::TmuxLookup(Probe probe) : probe_(std::move(probe)) {}

std::optional<std::string> TmuxLookup::find(const ChildEnvironment& environment) {
    std::unique_lock guard(lock_);
    // A caller arriving mid-probe sleeps until the prober sets checked_, then returns the stored
    // path.
    if (lookingUp_)
        lookedUp_.wait(guard, [this] { return checked_; });
    if (checked_)
        return path_;
    lookingUp_ = true;
    guard.unlock();
    auto found = probe_(environment);
    guard.lock();
    path_ = found;
    checked_ = true;
    lookingUp_ = false;
    // Waiters are moved out under the lock and called after it is released; with checked_ now set,
    // afterLookup calls done itself and queues none.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    guard.unlock();
    lookedUp_.notify_all();
    for (const auto& waiter : waiters)
        waiter.second(found);
    return found;
}

void TmuxLookup::afterLookup(const ChildEnvironment& environment, Done done) {
    std::unique_lock guard(lock_);
    if (checked_) {
        auto found = path_;
        guard.unlock();
        done(found);
        return;
    }
    // The number lets this caller find and remove its own entry if no thread can be started.
    const int number = nextWaiter_++;
    waiters_.emplace_back(number, done);
    const bool running = lookingUp_;
    guard.unlock();
    // A running lookup calls this waiter when it ends; otherwise a detached thread runs find.
    if (running || startDetached([this, environment] { find(environment); }))
        return;
    // No thread for the lookup: this waiter is told there is no tmux, unless
    // another caller's lookup has told it already.
    guard.lock();
    const bool told =
        std::erase_if(waiters_, [number](const auto& w) { return w.first == number; }) == 0;
    guard.unlock();
    if (!told)
        done(std::nullopt);
}

std::optional<std::string> TmuxLookup::cached() const {
    std::lock_guard guard(lock_);
    return checked_ ? path_ : std::nullopt;
}

} // namespace wm
