#include "MainThread.hpp"

#include <glib.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace wm::MainThread {

namespace {

// Set while the library's static objects are built, which happens on the
// process's first thread.
const std::thread::id firstThread = std::this_thread::get_id();

std::atomic<int> waiting{0};

struct Hop {
    std::function<void()> work;
    std::promise<bool> done;
    bool ran = false;
};

// Runs the work once; the source is removed afterwards.
gboolean dispatchHop(gpointer data) {
    auto& hop = **static_cast<std::shared_ptr<Hop>*>(data);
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
    auto hop = std::make_shared<Hop>();
    hop->work = std::move(work);
    std::future<bool> done = hop->done.get_future();
    waiting.fetch_add(1);
    g_idle_add_full(G_PRIORITY_DEFAULT, dispatchHop, new std::shared_ptr<Hop>(hop), finishHop);
    return done.get();
}

namespace {

// Posted work passes to the main thread through GLib's own locks, which a
// thread sanitizer cannot see; taking this mutex on both sides shows it that
// the work was made before it runs.
std::mutex& postedHandOff() {
    static auto* handOff = new std::mutex;
    return *handOff;
}

} // namespace

void post(std::function<void()> work, Priority priority) {
    std::function<void()>* heap;
    {
        std::lock_guard guard(postedHandOff());
        heap = new std::function<void()>(std::move(work));
    }
    g_idle_add_full(
        priority == Priority::idle ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            { std::lock_guard guard(postedHandOff()); }
            // Nothing may unwind through GLib's dispatch.
            runInline(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace wm::MainThread
