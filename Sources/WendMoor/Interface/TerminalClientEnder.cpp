#include "TerminalClientEnder.hpp"

#include "DetachedThread.hpp"
#include "MainThread.hpp"
#include "TmuxManager.hpp"
#include "WidgetRef.hpp"

#include <vte/vte.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace wm {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Clock::duration kFirstRetry = 100ms; // between the first two requests to tmux
constexpr Clock::duration kLongestRetry = 1s;
constexpr Clock::duration kTmuxWait = 5s;   // for the client to go through tmux
constexpr Clock::duration kSignalWait = 1s; // after SIGTERM, and again after SIGKILL
constexpr Clock::duration kForcedHold = 5s; // the terminal of a client ended by a signal
constexpr Clock::duration kExitPoll = 10ms;

// What the worker thread needs; it holds no widget, so no GTK object is ever
// let go off the main thread.
struct Ending {
    // askingTmux -> (signalling -> holding ->) done; the terminal is let go
    // only when done and reaped.
    enum class Stage { askingTmux, signalling, holding, done };

    Ending(GPid pid, std::string session, std::string tty, TerminalClientEnder::Session what,
           ChildEnvironment environment)
        : pid(pid), session(std::move(session)), tty(std::move(tty)), what(what),
          environment(std::move(environment)) {}

    const GPid pid;
    const std::string session;
    const std::string tty;
    const TerminalClientEnder::Session what;
    const ChildEnvironment environment; // of the tmux commands
    std::atomic<bool> reaped{false};    // VTE has reported the exit
    std::atomic<Stage> stage{Stage::askingTmux};
};

// The main thread's side: the terminal, held until its client is gone.
struct Hold {
    std::shared_ptr<Ending> ending;
    WidgetRef terminal;
    gulong exitHandler = 0;
};

// Main thread only. Never destroyed: nothing of GTK may run at exit.
std::map<Ending*, std::unique_ptr<Hold>>& holds() {
    static auto* map = new std::map<Ending*, std::unique_ptr<Hold>>();
    return *map;
}

// Clients being ended, for `awaitAll`. Never destroyed: workers may still
// run while the process exits.
struct Pending {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

Pending& pendingClients() {
    static auto* pending = new Pending();
    return *pending;
}

void changePending(int step) {
    Pending& pending = pendingClients();
    {
        std::lock_guard guard(pending.lock);
        pending.count += step;
    }
    pending.changed.notify_all();
}

// Whether the client has exited, without reaping it: VTE's child watch
// reaps it and reports the exit.
bool hasExited(const Ending& ending) {
    return ending.reaped || ProcessRunner::childEnded(ending.pid);
}

bool awaitExit(const Ending& ending, Clock::duration limit) {
    auto deadline = Clock::now() + limit;
    while (!hasExited(ending)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kExitPoll);
    }
    return true;
}

// One request, waited for at most `limit`, that ends the client once it is
// attached; a client still queued in the server is not reached by it.
void askTmux(const Ending& ending, std::chrono::milliseconds limit) {
    TmuxCall call(ending.environment, limit);
    if (ending.what == TerminalClientEnder::Session::kill)
        TmuxManager::killSession(ending.session, call);
    else if (!ending.tty.empty())
        TmuxManager::detachClient(ending.tty, call);
    else
        TmuxManager::detachSessionClients(ending.session, call);
}

std::chrono::milliseconds until(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds::zero());
}

// Asks again, less and less often, until the client has exited or the wait
// is over (a request tmux does not answer ends with it); true when it exited.
bool endThroughTmux(const Ending& ending) {
    auto deadline = Clock::now() + kTmuxWait;
    Clock::duration retry = kFirstRetry;
    while (!hasExited(ending)) {
        if (until(deadline).count() <= 0)
            return false;
        askTmux(ending, std::min(until(deadline), TmuxManager::kCommandLimit));
        if (awaitExit(ending, std::min<Clock::duration>(retry, until(deadline))))
            return true;
        retry = std::min(retry * 2, kLongestRetry);
    }
    return true;
}

// The last resort: the client is still ours (not reaped) while it has not
// exited, so its pid names no other process.
void endBySignal(const Ending& ending) {
    for (int signal : {SIGTERM, SIGKILL}) {
        if (hasExited(ending))
            return;
        kill(ending.pid, signal);
        if (awaitExit(ending, kSignalWait))
            return;
    }
}

// Main thread: lets the terminal go once the worker is through and VTE has
// reaped the client (a terminal let go earlier would stop watching it).
void releaseWhenDone(Ending* key) {
    auto found = holds().find(key);
    if (found == holds().end())
        return;
    Hold& hold = *found->second;
    if (hold.ending->stage != Ending::Stage::done || !hold.ending->reaped)
        return;
    g_signal_handler_disconnect(hold.terminal.get(), hold.exitHandler);
    holds().erase(found);
}

void childExited(VteTerminal*, int, gpointer data) {
    auto* ending = static_cast<Ending*>(data);
    ending->reaped = true;
    // Not inside the terminal's own signal.
    MainThread::post([ending] { releaseWhenDone(ending); });
}

// The worker: ends the client, then makes sure a closed cell's session is
// gone (a `new-session` queued behind the last kill made it anew). A client
// ended by a signal stops counting as pending once it has gone: its hold,
// and the kill after it, are not waited for at the end of the process.
void endClient(const std::shared_ptr<Ending>& ending) {
    bool counted = true;
    if (!endThroughTmux(*ending)) {
        ending->stage = Ending::Stage::signalling;
        endBySignal(*ending);
        ending->stage = Ending::Stage::holding;
        changePending(-1);
        counted = false;
        std::this_thread::sleep_for(kForcedHold);
    }
    if (ending->what == TerminalClientEnder::Session::kill)
        TmuxManager::killSession(ending->session, ending->environment);
    ending->stage = Ending::Stage::done;
    MainThread::post([key = ending.get()] { releaseWhenDone(key); });
    if (counted)
        changePending(-1);
}

} // namespace

void TerminalClientEnder::end(VteTerminal* terminal, GPid pid, const std::string& session,
                              const std::string& clientTty, Session what,
                              const ChildEnvironment& environment) {
    auto ending = std::make_shared<Ending>(pid, session, clientTty, what, environment);
    auto hold = std::make_unique<Hold>();
    hold->ending = ending;
    hold->terminal = WidgetRef(GTK_WIDGET(terminal));
    hold->exitHandler =
        g_signal_connect(terminal, "child-exited", G_CALLBACK(childExited), ending.get());
    holds()[ending.get()] = std::move(hold);
    changePending(+1);
    if (!startDetached([ending] { endClient(ending); })) {
        // No thread to spare: the terminal is held until the client exits
        // by itself (a closed cell's session is killed by the store).
        ending->stage = Ending::Stage::done;
        changePending(-1);
    }
}

bool TerminalClientEnder::awaitAll(std::chrono::milliseconds timeout) {
    Pending& pending = pendingClients();
    std::unique_lock lock(pending.lock);
    return pending.changed.wait_for(lock, timeout, [&] { return pending.count == 0; });
}

int TerminalClientEnder::pending() {
    Pending& pending = pendingClients();
    std::lock_guard guard(pending.lock);
    return pending.count;
}

} // namespace wm
