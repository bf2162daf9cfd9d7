#include "StateWriter.hpp"

#include "MainThread.hpp"
#include "PersistenceManager.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace wm {

/*
 * `lock` guards the waiting snapshot, the two counters and the two flags;
 * a write runs with it released. `changed` is signalled on every hand-over,
 * every write done, on stop and when the thread ends. `report` and
 * `reporting` belong to the main thread.
 */
struct StateWriter::Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<AppState> waiting;
    uint64_t submitted = 0; // snapshots handed over so far
    uint64_t written = 0;   // the last one of them written (or failed)
    uint64_t waitingNumber = 0;
    bool stopping = false;
    bool ended = false;
    std::thread thread;
    std::string path;
    std::chrono::milliseconds stopLimit{0};

    Report report;
    bool reporting = true;

    void loop(const std::shared_ptr<Shared>& self);
    void write(const std::shared_ptr<Shared>& self, const AppState& state);
};

namespace {

std::optional<std::string> saveOnce(const AppState& state, const std::string& path) {
    try {
        return PersistenceManager::save(state, path);
    } catch (const std::exception& error) {
        return std::string("cannot encode the workspace: ") + error.what();
    }
}

} // namespace

void StateWriter::Shared::write(const std::shared_ptr<Shared>& self, const AppState& state) {
    auto failure = saveOnce(state, path);
    MainThread::post([self, failure] {
        if (self->reporting && self->report)
            self->report(failure);
    });
}

void StateWriter::Shared::loop(const std::shared_ptr<Shared>& self) {
    std::unique_lock guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return stopping || waiting; });
        if (!waiting)
            break;
        AppState state = std::move(*waiting);
        waiting.reset();
        uint64_t number = waitingNumber;
        guard.unlock();
        write(self, state);
        guard.lock();
        written = number;
        changed.notify_all();
    }
    ended = true;
    changed.notify_all();
}

StateWriter::StateWriter(std::string path, Report report, std::chrono::milliseconds stopLimit)
    : shared_(std::make_shared<Shared>()) {
    shared_->path = std::move(path);
    shared_->stopLimit = stopLimit;
    shared_->report = std::move(report);
    try {
        shared_->thread = std::thread([shared = shared_] { shared->loop(shared); });
    } catch (const std::system_error&) {
        // No thread: every hand-over writes at once, on the caller's thread.
        shared_->ended = true;
    }
}

StateWriter::~StateWriter() {
    shared_->reporting = false;
    std::unique_lock guard(shared_->lock);
    shared_->stopping = true;
    shared_->changed.notify_all();
    bool ended =
        shared_->changed.wait_for(guard, shared_->stopLimit, [this] { return shared_->ended; });
    guard.unlock();
    if (!shared_->thread.joinable())
        return;
    if (ended)
        shared_->thread.join();
    else
        shared_->thread.detach(); // it holds what it needs; the process may end first
}

void StateWriter::submit(AppState state) {
    std::unique_lock guard(shared_->lock);
    uint64_t number = ++shared_->submitted;
    if (shared_->ended) {
        guard.unlock();
        shared_->write(shared_, state);
        guard.lock();
        shared_->written = number;
        return;
    }
    shared_->waiting = std::move(state);
    shared_->waitingNumber = number;
    shared_->changed.notify_all();
}

bool StateWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock guard(shared_->lock);
    uint64_t target = shared_->submitted;
    return shared_->changed.wait_for(guard, limit, [&] { return shared_->written >= target; });
}

} // namespace wm
