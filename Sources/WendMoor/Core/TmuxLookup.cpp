#include "TmuxLookup.hpp"

#include <utility>

namespace wm {

TmuxLookup::TmuxLookup(Probe probe) : probe_(std::move(probe)) {}

std::optional<std::string> TmuxLookup::find(const ChildEnvironment& environment) {
    std::unique_lock guard(lock_);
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
    guard.unlock();
    lookedUp_.notify_all();
    return found;
}

std::optional<std::string> TmuxLookup::cached() const {
    std::lock_guard guard(lock_);
    return checked_ ? path_ : std::nullopt;
}

} // namespace wm
