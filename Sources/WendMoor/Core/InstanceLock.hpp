// One running application per home folder: an exclusive flock on
// "<home>/.wend-moor/lock", held for the life of the process. The kernel
// drops it when the process ends, however it ends, so a crash never leaves a
// stale lock; the file itself stays and names the holder's pid.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace wm {

class InstanceLock {
  public:
    enum class State {
        held,        // this process holds it
        heldByOther, // another process does: this one must not go on
        unavailable, // it cannot be taken at all (see `error`)
    };

    // Takes the lock without waiting, creating the folder and the file as
    // needed. Touches nothing else in the folder.
    static InstanceLock acquire();

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

    State state() const { return state_; }
    // heldByOther: the holder's pid as its file names it, when it does.
    std::optional<pid_t> holder() const { return holder_; }
    // unavailable: why.
    const std::string& error() const { return error_; }
    // heldByOther: "WendMoor is already running (pid N)".
    std::string runningMessage() const;

    // "<home>/.wend-moor/lock".
    static std::string path();

  private:
    InstanceLock() = default;

    State state_ = State::unavailable;
    int fd_ = -1;
    std::optional<pid_t> holder_;
    std::string error_;
};

} // namespace wm
