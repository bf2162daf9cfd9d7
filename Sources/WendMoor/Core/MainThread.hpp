// Hops from any thread to the main thread (the thread that runs the GLib
// default main context).
//
// Work waits in a queue guarded by a std::mutex (one per priority), which a
// source of the default context drains; a post wakes the context. Every
// hand-over thus goes through a lock that ThreadSanitizer sees. A synchronous
// hop waits for its work; when the work is dropped without running (its
// source went with its context), the waiter is told so and never hangs.
// Called on the main thread itself, the work runs inline. The main thread
// must never wait for a thread that is hopping.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace wm::MainThread {

// True on the thread that owns the default main context, or on the process's
// first thread while no other thread owns it.
bool isCurrent();

// Runs `work` on the main thread and waits for it; false when it could not
// run (its source was dropped, or it threw: logged once per kind).
bool runSync(std::function<void()> work);

// What became of a hop with a deadline.
enum class HopResult {
    ran,       // the work ran to its end
    failed,    // its source was dropped, or it threw
    withdrawn, // the main thread had not begun it by the deadline; it never runs
};

// Runs `work` on the main thread and waits for it, unless the main thread has
// not begun it by `deadline`: the work is then withdrawn and never runs, and
// the wait ends at the deadline. Work that has begun is waited for to its end.
HopResult runSyncBefore(std::chrono::steady_clock::time_point deadline, std::function<void()> work);

// Hops posted and not yet finished (tests wait on it).
int waitingHops();

// How soon posted work runs: with the ordinary sources, or once the loop has
// nothing else to do.
enum class Priority { normal, idle };

// Runs `work` on the main thread on a later turn of the main loop; callable
// from any thread, never waits. Work whose source is dropped never runs;
// work that throws ends there (logged once per kind), and the loop goes on.
void post(std::function<void()> work, Priority priority = Priority::normal);

} // namespace wm::MainThread
