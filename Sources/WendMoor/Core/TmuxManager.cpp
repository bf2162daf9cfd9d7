#include "TmuxManager.hpp"

#include "CLILink.hpp"
#include "DetachedThread.hpp"
#include "JSONText.hpp"
#include "ProcessLocator.hpp"
#include "ProcessRunner.hpp"
#include "TmuxLookup.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>
#include <mutex>
#include <optional>

namespace wm {

namespace {

// How often one call sets the options up, when servers change meanwhile.
constexpr int kSetUpRounds = 3;

// Recorded during start-up, before any cell of ours can have made a session.
const std::time_t kProcessStart = std::time(nullptr);

/*
 * Process-wide option state. The mutex guards every field and is held only
 * while they are read or written: never while a child runs, and no other
 * lock is taken under it.
 */
// The global options' set-up of one server. tmux ends its server with its
// last session, so after a session of ours ended the server is looked at
// again before it counts as set up.
struct ServerSetUp {
    std::string process;    // the server process that took the options
    bool confirmed = false; // known to run that process still
    bool configuring = false;
    bool turnedAway = false; // a caller came while it was being set up
    unsigned endings = 0;    // sessions of ours that ended there
};

struct TmuxState {
    std::mutex lock;
    // Per server, named by its environment's TMUX_TMPDIR.
    std::map<std::string, ServerSetUp> servers;
};

TmuxState& state() {
    static TmuxState* instance = new TmuxState;
    return *instance;
}

// The process's one lookup over the candidates. Never destroyed: the
// prewarm's detached lookup may still be signalling waiters while the
// process exits.
TmuxLookup& sharedLookup() {
    static TmuxLookup* instance = new TmuxLookup([](const ChildEnvironment& environment) {
        return TmuxManager::lookup(TmuxManager::candidates(environment), environment);
    });
    return *instance;
}

// An executable regular file whose "-V" run exits 0 within `limit`.
bool verifyTmux(const std::string& path, const ChildEnvironment& environment,
                std::chrono::milliseconds limit) {
    if (!ProcessLocator::isExecutableFile(path))
        return false;
    ProcessResult result = ProcessRunner::run(path, {"-V"}, environment, false, limit);
    return result.launched && result.status == 0;
}

// The value of `name` in the environment, when it is there.
std::optional<std::string> valueIn(const ChildEnvironment& environment, std::string_view name) {
    for (const auto& entry : environment)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

// The folder of our own executable, when the kernel reports it.
std::optional<std::string> executableFolder() {
    auto path = CLILink::ownExecutable();
    if (!path)
        return std::nullopt;
    return CLILink::parentFolder(*path);
}

bool hasPrefix(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

struct SessionEntry {
    std::string name;
    std::time_t created = 0;
};

// Our sessions with their creation time, from "<created> <name>" lines;
// lines that do not parse are left out (and so never killed).
std::vector<SessionEntry> listSessionsWithCreation(const TmuxCall& call) {
    auto result =
        TmuxManager::output({"list-sessions", "-F", "#{session_created} #{session_name}"}, call);
    if (!result || !isValidUTF8(result->output))
        return {};
    std::vector<SessionEntry> entries;
    for (const auto& line : splitLines(result->output)) {
        auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        SessionEntry entry{line.substr(space + 1)};
        auto [end, error] = std::from_chars(line.data(), line.data() + space, entry.created);
        if (error != std::errc() || end != line.data() + space)
            continue;
        if (hasPrefix(entry.name, kSessionPrefix))
            entries.push_back(std::move(entry));
    }
    return entries;
}

// The server an environment's commands reach: its TMUX_TMPDIR (empty for
// the default folder).
std::string serverOf(const ChildEnvironment& environment) {
    return valueIn(environment, "TMUX_TMPDIR").value_or("");
}

// Claims the option set-up of the server for this caller; nothing when it
// is done or running, else the count of endings it starts from.
std::optional<unsigned> beginConfiguring(const std::string& server) {
    std::lock_guard guard(state().lock);
    ServerSetUp& setUp = state().servers[server];
    if (setUp.confirmed)
        return std::nullopt;
    if (setUp.configuring) {
        setUp.turnedAway = true;
        return std::nullopt;
    }
    setUp.configuring = true;
    return setUp.endings;
}

bool tookOptions(const std::string& server, const std::string& process) {
    std::lock_guard guard(state().lock);
    return state().servers[server].process == process;
}

// `process` (empty when no server answered) has the options when `applied`.
// True when the server is to be looked at again: a session ended meanwhile,
// or a caller was turned away, whose client may have started a new server.
bool endConfiguring(const std::string& server, unsigned endingsAtStart, const std::string& process,
                    bool applied) {
    std::lock_guard guard(state().lock);
    ServerSetUp& setUp = state().servers[server];
    const bool ended = setUp.endings != endingsAtStart;
    const bool again = setUp.turnedAway || ended;
    setUp.configuring = setUp.turnedAway = false;
    if (applied) {
        setUp.process = process;
        setUp.confirmed = !ended;
    }
    return again;
}

// The server process that runs now, as its id and start time; empty when
// no server answered.
std::string serverProcess(const TmuxCall& call) {
    const auto answer =
        TmuxManager::output({"display-message", "-p", "#{pid} #{start_time}"}, call);
    return answer && answer->status == 0 ? splitLines(answer->output).front() : "";
}

// Sets the options on the server; true when it took at least one of them.
// An option this tmux does not know fails alone; a missing server fails
// them all. A set-up stopped half-way counts as not done.
bool setGlobals(const TmuxCall& call) {
    const std::vector<std::vector<std::string>> commands{
        {"set-option", "-g", "mouse", "on"},
        {"set-option", "-g", "extended-keys", "on"},
        {"set-option", "-g", "extended-keys-format", "csi-u"},
        {"set-option", "-g", "update-environment", "TERM_PROGRAM"},
    };
    bool applied = false;
    for (const auto& command : commands)
        applied = (!call.stop.stop_requested() && TmuxManager::run(command, call)) || applied;
    return applied && !call.stop.stop_requested();
}

// Looks tmux up on a thread of its own; false when no thread could be made.
bool startLookup(const ChildEnvironment& environment) {
    return startDetached([environment] { TmuxManager::findTmux(environment); });
}

} // namespace

TmuxCall TmuxCall::within(std::chrono::milliseconds most) const {
    return TmuxCall(environment, std::min(limit, most), stop);
}

std::vector<std::string> TmuxManager::defaultCandidates() {
    std::vector<std::string> candidates{"/opt/homebrew/bin/tmux", "/usr/local/bin/tmux",
                                        "/usr/bin/tmux"};
    if (auto folder = executableFolder())
        candidates.push_back(*folder + "/tmux");
    return candidates;
}

std::vector<std::string> TmuxManager::candidates(const ChildEnvironment& environment) {
    auto list = defaultCandidates();
    if (auto first = valueIn(environment, "WENDMOOR_TMUX"); first && !first->empty())
        list.insert(list.begin(), *first);
    return list;
}

std::optional<std::string> TmuxManager::lookup(const std::vector<std::string>& candidates) {
    return lookup(candidates, ProcessRunner::inheritedEnvironment());
}

std::optional<std::string> TmuxManager::lookup(const std::vector<std::string>& candidates,
                                               const ChildEnvironment& environment,
                                               std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (const auto& candidate : candidates) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (verifyTmux(candidate, environment, std::min(left, kVersionLimit)))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> TmuxManager::findTmux() {
    if (auto path = cachedPath())
        return path;
    return findTmux(ProcessRunner::inheritedEnvironment());
}

std::optional<std::string> TmuxManager::findTmux(const ChildEnvironment& environment) {
    return sharedLookup().find(environment);
}

void TmuxManager::afterLookup(const ChildEnvironment& environment,
                              std::function<void(std::optional<std::string>)> done) {
    sharedLookup().afterLookup(environment, std::move(done));
}

std::optional<std::string> TmuxManager::cachedPath() {
    return sharedLookup().cached();
}

void TmuxManager::prewarm() {
    prewarm(ProcessRunner::inheritedEnvironment());
}

/*
 * The lookup only asks each candidate for its version and fills the
 * process-wide cache, whose lock orders it with every later caller; so it may
 * outlive whoever called prewarm. It ends within kLookupLimit.
 */
void TmuxManager::prewarm(const ChildEnvironment& environment) {
    // Without a thread to spare, the first caller of findTmux does the lookup.
    startLookup(environment);
}

std::string TmuxManager::sessionTarget(const std::string& session) {
    return "=" + session;
}

std::string TmuxManager::paneTarget(const std::string& session) {
    return "=" + session + ":";
}

bool TmuxManager::run(const std::vector<std::string>& arguments) {
    return run(arguments, ProcessRunner::inheritedEnvironment());
}

bool TmuxManager::run(const std::vector<std::string>& arguments, const TmuxCall& call) {
    auto path = findTmux(call.environment);
    if (!path)
        return false;
    ProcessResult result =
        ProcessRunner::run(*path, arguments, call.environment, false, call.limit, call.stop);
    return result.launched && result.status == 0;
}

void TmuxManager::sendKeys(const std::string& session, const std::vector<std::string>& keys) {
    auto path = findTmux();
    if (!path)
        return;
    std::vector<std::string> arguments{"send-keys", "-t", paneTarget(session)};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    ProcessRunner::spawnDetached(*path, arguments);
}

std::optional<ProcessResult> TmuxManager::output(const std::vector<std::string>& arguments) {
    return output(arguments, ProcessRunner::inheritedEnvironment());
}

std::optional<ProcessResult> TmuxManager::output(const std::vector<std::string>& arguments,
                                                 const TmuxCall& call) {
    auto path = findTmux(call.environment);
    if (!path)
        return std::nullopt;
    ProcessResult result =
        ProcessRunner::run(*path, arguments, call.environment, true, call.limit, call.stop);
    if (!result.launched)
        return std::nullopt;
    return result;
}

std::optional<ProcessResult> TmuxManager::output(const std::vector<std::string>& arguments,
                                                 const ChildEnvironment& environment,
                                                 std::chrono::milliseconds limit) {
    return output(arguments, TmuxCall(environment, limit));
}

void TmuxManager::killSession(const std::string& session) {
    killSession(session, ProcessRunner::inheritedEnvironment());
}

void TmuxManager::killSession(const std::string& session, const TmuxCall& call) {
    run({"kill-session", "-t", sessionTarget(session)}, call);
    sessionEnded(call.environment);
}

bool TmuxManager::hasSession(const std::string& session) {
    return run({"has-session", "-t", sessionTarget(session)});
}

bool TmuxManager::hasSession(const std::string& session, const TmuxCall& call) {
    return run({"has-session", "-t", sessionTarget(session)}, call);
}

bool TmuxManager::detachClient(const std::string& clientTty) {
    return detachClient(clientTty, ProcessRunner::inheritedEnvironment());
}

bool TmuxManager::detachClient(const std::string& clientTty, const TmuxCall& call) {
    return run({"detach-client", "-t", clientTty}, call);
}

bool TmuxManager::detachSessionClients(const std::string& session) {
    return detachSessionClients(session, ProcessRunner::inheritedEnvironment());
}

bool TmuxManager::detachSessionClients(const std::string& session, const TmuxCall& call) {
    return run({"detach-client", "-s", sessionTarget(session)}, call);
}

std::optional<std::string> TmuxManager::paneCwd(const std::string& session) {
    return paneCwd(session, ProcessRunner::inheritedEnvironment());
}

std::optional<std::string> TmuxManager::paneCwd(const std::string& session, const TmuxCall& call) {
    auto result = output(
        {"display-message", "-p", "-t", paneTarget(session), "-F", "#{pane_current_path}"}, call);
    if (!result || result->status != 0)
        return std::nullopt;
    return paneCwdFrom(result->output);
}

std::vector<std::string> TmuxManager::listSessions() {
    auto result = output({"list-sessions", "-F", "#{session_name}"});
    if (!result)
        return {};
    return sessionNamesFrom(result->output);
}

void TmuxManager::cleanupOrphans(const std::set<Uuid>& activeCellIDs, const TmuxCall& call) {
    cleanupOrphans(activeCellIDs, kProcessStart, call);
}

void TmuxManager::cleanupOrphans(const std::set<Uuid>& activeCellIDs, std::time_t createdBefore,
                                 const TmuxCall& call) {
    std::set<std::string> keep;
    for (const auto& id : activeCellIDs)
        keep.insert(sessionName(id));
    for (const auto& entry : listSessionsWithCreation(call)) {
        if (call.stop.stop_requested())
            return;
        // Only the names this application makes; any other "wm-" session is
        // the user's own.
        if (isCellSessionName(entry.name) && entry.created < createdBefore &&
            !keep.count(entry.name))
            killSession(entry.name, call);
    }
}

bool TmuxManager::globalsConfigured(const ChildEnvironment& environment) {
    std::lock_guard guard(state().lock);
    auto found = state().servers.find(serverOf(environment));
    return found != state().servers.end() && found->second.confirmed;
}

void TmuxManager::sessionEnded(const ChildEnvironment& environment) {
    const std::string server = serverOf(environment);
    std::lock_guard guard(state().lock);
    ServerSetUp& setUp = state().servers[server];
    ++setUp.endings;
    setUp.confirmed = false;
}

void TmuxManager::configureGlobals() {
    configureGlobals(ProcessRunner::inheritedEnvironment());
}

// The server that took the options already is left as it is (the user may
// have changed one since). A few rounds at most: each is a tmux command or
// two, and a later cell's start looks again.
void TmuxManager::configureGlobals(const TmuxCall& call) {
    const std::string server = serverOf(call.environment);
    for (int round = 0; round < kSetUpRounds && !call.stop.stop_requested(); ++round) {
        const auto endings = beginConfiguring(server);
        if (!endings)
            return;
        const std::string process = serverProcess(call);
        const bool applied = !process.empty() && (tookOptions(server, process) || setGlobals(call));
        if (!endConfiguring(server, *endings, process, applied))
            return;
    }
}

std::vector<std::string> TmuxManager::sessionNamesFrom(const std::string& output) {
    if (!isValidUTF8(output))
        return {};
    std::vector<std::string> names;
    for (auto& line : splitLines(output)) {
        if (hasPrefix(line, kSessionPrefix))
            names.push_back(std::move(line));
    }
    return names;
}

std::optional<std::string> TmuxManager::paneCwdFrom(const std::string& output) {
    if (!isValidUTF8(output))
        return std::nullopt;
    const char* space = " \t\r\n\v\f";
    auto first = output.find_first_not_of(space);
    if (first == std::string::npos)
        return std::nullopt;
    auto last = output.find_last_not_of(space);
    return output.substr(first, last - first + 1);
}

} // namespace wm
