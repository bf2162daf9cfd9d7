/*
 * Wraps a GLib timeout so the action runs once pokes stop for the set interval, each poke
 * replacing the pending timer.
 */
#include "Debouncer.hpp"

#include <glibmm/main.h>

#include <utility>

namespace wm {

Debouncer::Debouncer(unsigned int milliseconds, std::function<void()> action)
    : milliseconds_(milliseconds), action_(std::move(action)) {}

Debouncer::~Debouncer() {
    timer_.disconnect();
}

void Debouncer::poke() {
    timer_.disconnect();
    timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &Debouncer::fire), milliseconds_);
}

void Debouncer::cancel() {
    timer_.disconnect();
}

bool Debouncer::fire() {
    timer_.disconnect();
    // A copy: the action may destroy this debouncer.
    auto action = action_;
    if (action)
        action();
    // Returning false ends the timeout source, so one quiet period gives one run.
    return false;
}

} // namespace wm
