// The one place that locates and runs tmux. Without a usable tmux every
// operation is a quiet no-op. Callable from any thread; the forms without an
// environment read the process's own (see ProcessRunner), so a worker thread
// uses the forms that take one (a TmuxCall).
#pragma once

#include "ProcessRunner.hpp"
#include "Uuid.hpp"

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace wm {

struct TmuxCall;

class TmuxManager {
  public:
    // The accepted tmux path; looks it up the first time, then answers from
    // the cache (a miss is cached too). Callers that come while the lookup
    // runs wait for its answer instead of probing again; the lookup ends
    // within kLookupLimit, so no caller waits longer.
    static std::optional<std::string> findTmux();
    static std::optional<std::string> findTmux(const ChildEnvironment& environment);
    // The cached path when a lookup has finished and found one; never starts
    // or waits for a lookup.
    static std::optional<std::string> cachedPath();
    // Starts the lookup on a background thread and returns at once; the
    // lookup is handed this thread's environment, or `environment`.
    static void prewarm();
    static void prewarm(const ChildEnvironment& environment);
    // Hands the lookup's answer to `done`: at once, on this thread, when the
    // lookup has finished; else on the lookup's thread as it ends (starting
    // it, as prewarm does, when none runs). Without a thread to spare for the
    // lookup, `done` is told there is no tmux. `done` must return promptly.
    static void afterLookup(const ChildEnvironment& environment,
                            std::function<void(std::optional<std::string>)> done);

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
    // The longest the whole lookup takes; candidates it has not reached by
    // then count as missing.
    static constexpr std::chrono::milliseconds kLookupLimit{3000};

    // Each operation below waits for its child at most kCommandLimit, or as
    // long as the TmuxCall says (which also gives the environment and a stop
    // token that ends the wait early).

    // Runs tmux with the arguments and waits; true when it exited 0.
    static bool run(const std::vector<std::string>& arguments);
    static bool run(const std::vector<std::string>& arguments, const TmuxCall& call);
    // Runs tmux with the arguments, reads its standard output and waits (a
    // result killed at its limit has `timedOut` set); nullopt without tmux or
    // when it could not be started.
    static std::optional<ProcessResult> output(const std::vector<std::string>& arguments);
    static std::optional<ProcessResult> output(const std::vector<std::string>& arguments,
                                               const TmuxCall& call);
    static std::optional<ProcessResult> output(const std::vector<std::string>& arguments,
                                               const ChildEnvironment& environment,
                                               std::chrono::milliseconds limit);
    // "send-keys -t =<session>: <keys...>" without waiting.
    static void sendKeys(const std::string& session, const std::vector<std::string>& keys);
    // Kills one session and waits.
    static void killSession(const std::string& session);
    static void killSession(const std::string& session, const TmuxCall& call);
    // True when tmux runs and has exactly this session.
    static bool hasSession(const std::string& session);
    static bool hasSession(const std::string& session, const TmuxCall& call);
    // Detaches the client on the terminal device `clientTty` ("/dev/pts/N")
    // and waits; true when tmux detached it.
    static bool detachClient(const std::string& clientTty);
    static bool detachClient(const std::string& clientTty, const TmuxCall& call);
    // Detaches every client of the session and waits; true when tmux did.
    static bool detachSessionClients(const std::string& session);
    static bool detachSessionClients(const std::string& session, const TmuxCall& call);
    // The current path of the session's active pane.
    static std::optional<std::string> paneCwd(const std::string& session);
    static std::optional<std::string> paneCwd(const std::string& session, const TmuxCall& call);
    // Names of this application's sessions ("wm-..."), in tmux's order.
    static std::vector<std::string> listSessions();
    // Kills every session named as a cell's ("wm-" and a canonical
    // upper-case UUID) created before this process started whose cell is not
    // in `activeCellIDs`. Each tmux command of it is bounded as `call` says;
    // a stop ends it before the next.
    static void cleanupOrphans(const std::set<Uuid>& activeCellIDs, const TmuxCall& call);
    // The same with an explicit cut-off: only sessions created before
    // `createdBefore` (seconds since the epoch) are candidates.
    static void cleanupOrphans(const std::set<Uuid>& activeCellIDs, std::time_t createdBefore,
                               const TmuxCall& call);
    // Sets the global options (mouse, extended keys in CSI u form,
    // update-environment TERM_PROGRAM) on the server the environment names
    // (by its TMUX_TMPDIR). Counts as done for that server once it took at
    // least one of them; until then (no server yet) the next call retries.
    // Concurrent callers run the commands once. A server started anew gets
    // them again; the server process that took them is left alone.
    static void configureGlobals();
    static void configureGlobals(const TmuxCall& call);
    // True once the global options have been taken by the server the
    // environment names, and no session of ours has ended there since.
    static bool globalsConfigured(const ChildEnvironment& environment);
    // Told that a session of ours ended on the server the environment names
    // (killSession tells it itself). tmux ends its server with its last
    // session: the next set-up looks at which server runs.
    static void sessionEnded(const ChildEnvironment& environment);

    // The "wm-" names in `list-sessions` output, in order, untrimmed.
    static std::vector<std::string> sessionNamesFrom(const std::string& output);
    // A pane path from `display-message` output: valid UTF-8, trimmed, not
    // empty.
    static std::optional<std::string> paneCwdFrom(const std::string& output);

    // The lookup over an explicit candidate list (the first executable one
    // whose "-V" exits 0), taking at most `limit` in all. For tests; does not
    // touch the cache.
    static std::optional<std::string> lookup(const std::vector<std::string>& candidates);
    static std::optional<std::string> lookup(const std::vector<std::string>& candidates,
                                             const ChildEnvironment& environment,
                                             std::chrono::milliseconds limit = kLookupLimit);
    // The default candidates: /opt/homebrew/bin, /usr/local/bin, /usr/bin,
    // then beside our own executable.
    static std::vector<std::string> defaultCandidates();
    // The candidates the lookup tries with this environment: the path named
    // by WENDMOOR_TMUX, when set, before the default ones.
    static std::vector<std::string> candidates(const ChildEnvironment& environment);
};

// How one tmux command runs: the child's whole environment, the longest it
// is waited for (then it is killed), and a token whose stop kills it sooner.
// Made from an environment alone, it has the usual limit and no stop.
struct TmuxCall {
    TmuxCall(ChildEnvironment environment,
             std::chrono::milliseconds limit = TmuxManager::kCommandLimit,
             std::stop_token stop = {})
        : environment(std::move(environment)), limit(limit), stop(std::move(stop)) {}

    // The same call with at most `limit` for its wait.
    TmuxCall within(std::chrono::milliseconds limit) const;

    ChildEnvironment environment;
    std::chrono::milliseconds limit;
    std::stop_token stop;
};

} // namespace wm
