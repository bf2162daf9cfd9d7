// Sends to one tmux session carried out one at a time, in the order they
// arrived, so that the keys and text of one never come between those of
// another.
//
// A request joins its session's queue on the main thread, in the step that
// plans it (the order of those steps is the order of arrival), and then
// waits on its own thread for its turn. Any thread; the lock is held only
// while the queues are read or changed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace wm {

class CLISendQueue {
  public:
    // One request's place in its session's queue; it leaves the queue when
    // destroyed, whether or not its turn came. The queue must outlive it.
    class Place {
      public:
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        // Waits until every earlier place of the session has left; false
        // when `deadline` passed first.
        bool awaitTurn(std::chrono::steady_clock::time_point deadline);

      private:
        friend class CLISendQueue;
        Place(CLISendQueue& queue, std::string session, std::uint64_t number)
            : queue_(queue), session_(std::move(session)), number_(number) {}

        CLISendQueue& queue_;
        const std::string session_;
        const std::uint64_t number_;
    };

    CLISendQueue() = default;
    CLISendQueue(const CLISendQueue&) = delete;
    CLISendQueue& operator=(const CLISendQueue&) = delete;

    // Takes the next place in the session's queue.
    std::unique_ptr<Place> join(const std::string& session);

  private:
    void leave(const Place& place);

    std::mutex mutex_;
    std::condition_variable moved_;
    std::map<std::string, std::deque<std::uint64_t>> queues_;
    std::uint64_t next_ = 0;
};

} // namespace wm
