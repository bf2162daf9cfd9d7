#include "MainThread.hpp"

#include <DiagnosticLog.hpp>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace wm::MainThread {

namespace {

// Set while the library's static objects are built, which happens on the
// process's first thread.
const std::thread::id firstThread = std::this_thread::get_id();

std::atomic<int> waiting{0};

// What a thread blocked in runSync or runSyncBefore waits on.
class Waiter {
  public:
    // True when the main thread may begin the work: it was not withdrawn.
    bool begin() {
        std::lock_guard guard(lock_);
        if (withdrawn_)
            return false;
        begun_ = true;
        return true;
    }

    // True when the work is withdrawn: the main thread had not begun it, and
    // now never will.
    bool withdraw() {
        std::lock_guard guard(lock_);
        if (begun_ || finished_)
            return false;
        withdrawn_ = true;
        return true;
    }

    void finish(bool ran) {
        {
            std::lock_guard guard(lock_);
            if (finished_)
                return;
            finished_ = true;
            ran_ = ran;
        }
        changed_.notify_all();
    }

    bool wait() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return finished_; });
        return ran_;
    }

    // False when `deadline` came first.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(lock_);
        return changed_.wait_until(guard, deadline, [this] { return finished_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool finished_ = false;
    bool ran_ = false;
    bool begun_ = false;
    bool withdrawn_ = false;
};

// Runs `work`; false when it threw. Nothing may unwind through GLib's
// dispatch, so every failure ends here, logged once per kind.
bool runGuarded(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (...) {
        logCaughtOnce("MainThread", "work run on the main thread");
        return false;
    }
}

// One piece of queued work. Its waiter, if any, is told the outcome once:
// when it has run, or when the task is dropped without running.
class Task {
  public:
    Task(std::function<void()> work, std::shared_ptr<Waiter> waiter)
        : work_(std::move(work)), waiter_(std::move(waiter)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) = delete;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (waiter_)
            waiter_->finish(false);
    }

    // The work and what it holds are gone before its waiter goes on. Work its
    // waiter withdrew is dropped unrun.
    void run() {
        bool ran = false;
        {
            auto work = std::move(work_);
            if (!waiter_ || waiter_->begin())
                ran = runGuarded(work);
        }
        if (auto waiter = std::move(waiter_))
            waiter->finish(ran);
    }

  private:
    std::function<void()> work_;
    std::shared_ptr<Waiter> waiter_;
};

/*
 * Work waits in one queue per priority, guarded by one std::mutex, so every
 * hand-over between threads goes through a lock the sanitizers see. Each
 * queue is drained by one source of the default main context; a post wakes
 * the context, whose next turn finds the queue filled in the source's
 * prepare or check. When a source goes without the context running it (its
 * context was destroyed), its queue is dropped and closed: waiters are told
 * the work did not run, and later work is dropped at once.
 */
constexpr int kLanes = 2;

struct Lane {
    std::deque<Task> tasks;
    bool closed = false;
};

struct Queue {
    std::mutex lock;
    Lane lanes[kLanes];
};

// Never destroyed: threads may still post while the process exits.
Queue& queue() {
    static Queue* const instance = new Queue;
    return *instance;
}

struct LaneSource {
    GSource base;
    int lane;
};

int laneOf(GSource* source) {
    return reinterpret_cast<LaneSource*>(source)->lane;
}

bool hasWork(GSource* source) {
    Queue& q = queue();
    std::lock_guard guard(q.lock);
    return !q.lanes[laneOf(source)].tasks.empty();
}

gboolean prepareLane(GSource* source, gint* timeout) {
    *timeout = -1;
    return hasWork(source);
}

gboolean checkLane(GSource* source) {
    return hasWork(source);
}

// Runs the work queued when the turn began, oldest first, one task at a
// time; work queued meanwhile waits for the next turn, so a steady stream
// cannot hold the loop.
gboolean dispatchLane(GSource* source, GSourceFunc, gpointer) {
    Queue& q = queue();
    Lane& lane = q.lanes[laneOf(source)];
    std::size_t count = 0;
    {
        std::lock_guard guard(q.lock);
        count = lane.tasks.size();
    }
    for (; count > 0; --count) {
        std::optional<Task> task;
        {
            std::lock_guard guard(q.lock);
            if (lane.tasks.empty())
                break; // a nested turn of the loop ran them
            task.emplace(std::move(lane.tasks.front()));
            lane.tasks.pop_front();
        }
        task->run();
    }
    return G_SOURCE_CONTINUE;
}

void finalizeLane(GSource* source) {
    Queue& q = queue();
    std::deque<Task> dropped;
    {
        std::lock_guard guard(q.lock);
        Lane& lane = q.lanes[laneOf(source)];
        lane.closed = true;
        dropped.swap(lane.tasks);
    }
    // `dropped` goes here, outside the lock: each waiter learns its work did
    // not run.
}

GSourceFuncs laneFuncs = {prepareLane, checkLane, dispatchLane, finalizeLane, nullptr, nullptr};

// Attaches the lanes' sources to the default context. GLib guards a
// context's sources with locks the sanitizers cannot see, so this happens
// once, on the process's first thread, while the library's static objects
// are built and before any other thread can post.
bool attachSources() {
    const gint priorities[kLanes] = {G_PRIORITY_DEFAULT, G_PRIORITY_DEFAULT_IDLE};
    for (int i = 0; i < kLanes; ++i) {
        GSource* source = g_source_new(&laneFuncs, sizeof(LaneSource));
        reinterpret_cast<LaneSource*>(source)->lane = i;
        g_source_set_priority(source, priorities[i]);
        // Work that turns the loop itself (a nested main loop) still lets
        // later work run.
        g_source_set_can_recurse(source, TRUE);
        g_source_set_static_name(source, i == 0 ? "wm-main-thread" : "wm-main-thread-idle");
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
    return true;
}

[[maybe_unused]] const bool sourcesAttached = attachSources();

void enqueue(int lane, Task task) {
    Queue& q = queue();
    {
        std::lock_guard guard(q.lock);
        if (q.lanes[lane].closed)
            return; // `task` is dropped on the way out, outside the lock
        q.lanes[lane].tasks.push_back(std::move(task));
    }
    g_main_context_wakeup(g_main_context_default());
}

} // namespace

bool isCurrent() {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context))
        return true;
    if (std::this_thread::get_id() != firstThread)
        return false;
    // The first thread counts as main only while no other thread runs the loop.
    if (!g_main_context_acquire(context))
        return false;
    g_main_context_release(context);
    return true;
}

int waitingHops() {
    return waiting.load();
}

bool runSync(std::function<void()> work) {
    if (isCurrent())
        return runGuarded(work);
    auto waiter = std::make_shared<Waiter>();
    waiting.fetch_add(1);
    enqueue(0, Task(std::move(work), waiter));
    const bool ran = waiter->wait();
    waiting.fetch_sub(1);
    return ran;
}

HopResult runSyncBefore(std::chrono::steady_clock::time_point deadline,
                        std::function<void()> work) {
    if (isCurrent())
        return runGuarded(work) ? HopResult::ran : HopResult::failed;
    auto waiter = std::make_shared<Waiter>();
    waiting.fetch_add(1);
    enqueue(0, Task(std::move(work), waiter));
    if (!waiter->waitUntil(deadline) && waiter->withdraw()) {
        waiting.fetch_sub(1);
        return HopResult::withdrawn;
    }
    const bool ran = waiter->wait();
    waiting.fetch_sub(1);
    return ran ? HopResult::ran : HopResult::failed;
}

void post(std::function<void()> work, Priority priority) {
    enqueue(priority == Priority::idle ? 1 : 0, Task(std::move(work), nullptr));
}

} // namespace wm::MainThread
