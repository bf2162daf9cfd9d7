/*
 * Keeps a queue of ticket numbers for each session under one mutex. join appends the next number,
 * each Place waits until its number is at the front, and destroying a Place removes its number and
 * wakes every waiter.
 */
#include "CLISendQueue.hpp"

#include <algorithm>

namespace wm {

std::unique_ptr<CLISendQueue::Place> CLISendQueue::join(const std::string& session) {
    std::lock_guard lock(mutex_);
    // Numbers only ever grow, so each deque holds its tickets in the order they joined.
    std::uint64_t number = next_++;
    queues_[session].push_back(number);
    return std::unique_ptr<Place>(new Place(*this, session, number));
}

void CLISendQueue::leave(const Place& place) {
    {
        std::lock_guard lock(mutex_);
        auto found = queues_.find(place.session_);
        if (found == queues_.end())
            return;
        // The ticket is erased wherever it sits, since a place that gave up waiting leaves from
        // the middle of the queue; an emptied queue is dropped so the map does not keep it.
        std::erase(found->second, place.number_);
        if (found->second.empty())
            queues_.erase(found);
    }
    // Every waiter is woken, because the new front may belong to any of them.
    moved_.notify_all();
}

CLISendQueue::Place::~Place() {
    queue_.leave(*this);
}

bool CLISendQueue::Place::awaitTurn(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(queue_.mutex_);
    return queue_.moved_.wait_until(lock, deadline, [this] {
        auto found = queue_.queues_.find(session_);
        return found != queue_.queues_.end() && found->second.front() == number_;
    });
}

} // namespace wm
