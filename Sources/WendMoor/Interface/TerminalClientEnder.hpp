// Ends the tmux client of a terminal view that has left the window, and
// keeps the view, with its pseudo-terminal, until that client has exited.
#pragma once

#include "ProcessRunner.hpp"

#include <glib.h>

#include <chrono>
#include <string>

typedef struct _VteTerminal VteTerminal;

namespace wm {

/*
 * Ordering rule: a tmux client may still be queued in a busy server when its
 * view goes. When the server gets to it, it reads the terminal's attributes
 * from the client's terminal; were that terminal closed, tmux 3.3a would exit
 * and take every session with it. So the client is ended first, through tmux
 * (its session killed, or the client detached), and the pseudo-terminal is
 * let go only after the client process has exited (and VTE has reaped it).
 * The asking and waiting run on a thread of their own; only the release runs
 * on the main thread. Each request to tmux has a time limit, so a stalled
 * server cannot hold the asking past its bound; signals are the last resort,
 * after it. A client ended by a signal may have left messages in the server,
 * so its terminal is held a while longer.
 */
class TerminalClientEnder {
  public:
    // What becomes of the client's session.
    enum class Session {
        kill, // the cell was closed: the session goes, also one its client made late
        keep, // the window or the application goes: the session runs on
    };

    // Takes over `terminal` (with a reference of its own), whose running
    // child `pid` is a tmux client of `session` on the terminal device
    // `clientTty`; the tmux commands run with `environment`. Main thread.
    static void end(VteTerminal* terminal, GPid pid, const std::string& session,
                    const std::string& clientTty, Session what,
                    const ChildEnvironment& environment);

    // Waits until no client is being ended, up to `timeout`; true when none
    // is left. A client ended by a signal counts until it has gone, not for
    // the hold of its terminal. For the end of the process, once the main
    // loop has stopped.
    static bool awaitAll(std::chrono::milliseconds timeout);

    // Clients being ended right now (as `awaitAll` counts them).
    static int pending();
};

} // namespace wm
