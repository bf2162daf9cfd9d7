// A tmux lookup done once and shared: the first caller runs the probe,
// callers that come while it runs wait for its answer, and later ones get the
// cached answer (a miss too). Callable from any thread.
#pragma once

#include "ProcessRunner.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wm {

class TmuxLookup {
  public:
    // Finds tmux with the caller's environment; none when there is no usable
    // one.
    using Probe = std::function<std::optional<std::string>(const ChildEnvironment&)>;
    using Done = std::function<void(std::optional<std::string>)>;

    explicit TmuxLookup(Probe probe);
    TmuxLookup(const TmuxLookup&) = delete;
    TmuxLookup& operator=(const TmuxLookup&) = delete;

    // The answer: probed by the first caller, waited for by those that come
    // meanwhile, cached for all later ones.
    std::optional<std::string> find(const ChildEnvironment& environment);
    // Hands the answer to `done`: at once, on this thread, when the lookup
    // has finished; else on the lookup's thread as it ends (starting it on a
    // thread of its own when none runs). Without a thread to spare, `done`
    // is told there is no tmux. `done` must return promptly. The lookup's
    // thread touches nothing of this object after it has told the last
    // waiter.
    void afterLookup(const ChildEnvironment& environment, Done done);
    // The cached path when a lookup has finished and found one; never starts
    // or waits for a lookup.
    std::optional<std::string> cached() const;

  private:
    const Probe probe_;
    /*
     * The mutex guards the fields below and is never held while the probe
     * runs or a waiter is told; callers of `find` wait on `lookedUp_`,
     * which releases it, until `checked_` is set, and the `waiters_` of
     * `afterLookup` are told by the thread that set it.
     */
    mutable std::mutex lock_;
    std::condition_variable lookedUp_;
    bool checked_ = false;
    bool lookingUp_ = false;
    std::optional<std::string> path_;
    std::vector<std::pair<int, Done>> waiters_; // with a number each, to find one again
    int nextWaiter_ = 0;
};

} // namespace wm
