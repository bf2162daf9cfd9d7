#include "MainThread.hpp"

#include <glib.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace wm::MainThread {

namespace {

// Set while the library's static objects are built, which happens on the
// process's first thread.
const std::thread::id firstThread = std::this_thread::get_id();

std::atomic<int> waiting{0};

enum Stage { posted, begun, withdrawn };

struct Hop {
    std::function<void()> work;
    std::promise<bool> done;
    bool ran = false;
    // A waiter that gives up withdraws the work unless it has begun.
    std::atomic<int> stage{posted};
};

// Runs the work once, unless it was withdrawn; the source is removed
// afterwards.
gboolean dispatchHop(gpointer data) {
    auto& hop = **static_cast<std::shared_ptr<Hop>*>(data);
    int expected = posted;
    if (!hop.stage.compare_exchange_strong(expected, begun))
        return G_SOURCE_REMOVE;
    try {
        hop.work();
        hop.ran = true;
    } catch (...) {
        hop.ran = false;
    }
    return G_SOURCE_REMOVE;
}

// Called whenever the source goes, run or not: fulfils the waiter.
void finishHop(gpointer data) {
    auto* holder = static_cast<std::shared_ptr<Hop>*>(data);
    waiting.fetch_sub(1);
    (*holder)->done.set_value((*holder)->ran);
    delete holder;
}

bool runInline(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (...) {
        return false;
    }
}

// Posts the work; its result comes through the returned hop's promise.
std::shared_ptr<Hop> postHop(std::function<void()> work) {
    auto hop = std::make_shared<Hop>();
    hop->work = std::move(work);
    waiting.fetch_add(1);
    g_idle_add_full(G_PRIORITY_DEFAULT, dispatchHop, new std::shared_ptr<Hop>(hop), finishHop);
    return hop;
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
        return runInline(work);
    auto hop = postHop(std::move(work));
    return hop->done.get_future().get();
}

HopResult runSyncBefore(std::chrono::steady_clock::time_point deadline,
                        std::function<void()> work) {
    if (isCurrent())
        return runInline(work) ? HopResult::ran : HopResult::failed;
    auto hop = postHop(std::move(work));
    std::future<bool> done = hop->done.get_future();
    if (done.wait_until(deadline) == std::future_status::timeout) {
        int expected = posted;
        if (hop->stage.compare_exchange_strong(expected, withdrawn))
            return HopResult::withdrawn;
    }
    return done.get() ? HopResult::ran : HopResult::failed;
}

void post(std::function<void()> work, Priority priority) {
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        priority == Priority::idle ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Nothing may unwind through GLib's dispatch.
            runInline(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace wm::MainThread
