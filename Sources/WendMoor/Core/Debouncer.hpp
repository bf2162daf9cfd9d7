// Runs an action once a source has been quiet for a given time: every poke
// drops the pending timer and starts a new one on the default main context.
// Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <functional>

namespace wm {

class Debouncer {
  public:
    Debouncer(unsigned int milliseconds, std::function<void()> action);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Restarts the quiet period; the action runs when it ends.
    void poke();
    // Drops a pending run.
    void cancel();
    // A run waits for the quiet period to end.
    bool pending() const { return timer_.connected(); }

  private:
    bool fire();

    unsigned int milliseconds_;
    std::function<void()> action_;
    sigc::connection timer_;
};

} // namespace wm
