// The one place that locates and runs tmux. Without a usable tmux every
// operation is a quiet no-op. Callable from any thread; the forms without an
// environment read the process's own (see ProcessRunner), so a worker thread
// uses the forms that take one.
#pragma once

#include "ProcessRunner.hpp"
#include "Uuid.hpp"

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wm {

class TmuxManager {
  public:
    // The accepted tmux path; looks it up the first time, then answers from
    // the cache (a miss is cached too). Callers that come while the lookup
    // runs wait for its answer instead of probing again.
    static std::optional<std::string> findTmux();
    static std::optional<std::string> findTmux(const ChildEnvironment& environment);
    // The cached path when a lookup has finished and found one; never starts
    // or waits for a lookup.
    static std::optional<std::string> cachedPath();
    // Starts the lookup on a background thread and returns at once; the
    // lookup is handed this thread's environment.
    static void prewarm();

    // The target that names exactly this session ("=wm-<UUID>"), for session
    // commands, and its current pane ("=wm-<UUID>:"), for pane commands. No
    // prefix or pattern match can reach another session through them.
    static std::string sessionTarget(const std::string& session);
    static std::string paneTarget(const std::string& session);

    // The longest a tmux command is waited for unless a caller names its own
    // limit; a child still running then is killed. A stopped or swamped
    // server answers nothing, and nothing waits on it without end.
    static constexpr std::chrono::milliseconds kCommandLimit{3000};
    // The longest the lookup waits for one candidate's "-V".
    static constexpr std::chrono::milliseconds kVersionLimit{2000};

    // Runs tmux with the arguments and waits (at most kCommandLimit, or
    // `limit`); true when it exited 0.
    static bool run(const std::vector<std::string>& arguments);
    static bool run(const std::vector<std::string>& arguments, const ChildEnvironment& environment);
    static bool run(const std::vector<std::string>& arguments, const ChildEnvironment& environment,
                    std::chrono::milliseconds limit);
    // Runs tmux with the arguments, reads its standard output and waits (at
    // most kCommandLimit, or `limit`; a result killed at its limit has
    // `timedOut` set); nullopt without tmux or when it could not be started.
    static std::optional<ProcessResult> output(const std::vector<std::string>& arguments);
    static std::optional<ProcessResult> output(const std::vector<std::string>& arguments,
                                               const ChildEnvironment& environment);
    static std::optional<ProcessResult> output(const std::vector<std::string>& arguments,
                                               const ChildEnvironment& environment,
                                               std::chrono::milliseconds limit);
    // "send-keys -t =<session>: <keys...>" without waiting.
    static void sendKeys(const std::string& session, const std::vector<std::string>& keys);
    // Kills one session and waits.
    static void killSession(const std::string& session);
    static void killSession(const std::string& session, const ChildEnvironment& environment);
    // True when tmux runs and has exactly this session.
    static bool hasSession(const std::string& session);
    // The same, giving up (false) after `limit` when tmux does not answer, as
    // a stopped or swamped server does not.
    static bool hasSession(const std::string& session, std::chrono::milliseconds limit);
    // Detaches the client on the terminal device `clientTty` ("/dev/pts/N")
    // and waits; true when tmux detached it.
    static bool detachClient(const std::string& clientTty);
    // Detaches every client of the session and waits; true when tmux did.
    static bool detachSessionClients(const std::string& session);
    // The current path of the session's active pane.
    static std::optional<std::string> paneCwd(const std::string& session);
    // Names of this application's sessions ("wm-..."), in tmux's order.
    static std::vector<std::string> listSessions();
    // Kills every session named as a cell's ("wm-" and a canonical
    // upper-case UUID) created before this process started whose cell is not
    // in `activeCellIDs`.
    static void cleanupOrphans(const std::set<Uuid>& activeCellIDs,
                               const ChildEnvironment& environment);
    // The same with an explicit cut-off: only sessions created before
    // `createdBefore` (seconds since the epoch) are candidates.
    static void cleanupOrphans(const std::set<Uuid>& activeCellIDs, std::time_t createdBefore,
                               const ChildEnvironment& environment);
    // Sets the global options (mouse, extended keys in CSI u form,
    // update-environment TERM_PROGRAM). Counts as done once the server took
    // at least one of them; until then (no server yet) the next call retries.
    // Concurrent callers run the commands once.
    static void configureGlobals();

    // The "wm-" names in `list-sessions` output, in order, untrimmed.
    static std::vector<std::string> sessionNamesFrom(const std::string& output);
    // A pane path from `display-message` output: valid UTF-8, trimmed, not
    // empty.
    static std::optional<std::string> paneCwdFrom(const std::string& output);

    // The lookup over an explicit candidate list (the first executable one
    // whose "-V" exits 0). For tests; does not touch the cache.
    static std::optional<std::string> lookup(const std::vector<std::string>& candidates);
    static std::optional<std::string> lookup(const std::vector<std::string>& candidates,
                                             const ChildEnvironment& environment);
    // The default candidates: /opt/homebrew/bin, /usr/local/bin, /usr/bin,
    // then beside our own executable.
    static std::vector<std::string> defaultCandidates();
};

} // namespace wm
