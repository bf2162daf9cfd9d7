#include "CLIServer.hpp"

#include "CLIChangeStream.hpp"
#include "CLIClientWait.hpp"
#include "CLIConnection.hpp"
#include "CLIListener.hpp"
#include "CLIRequestReader.hpp"
#include "CLIRequests.hpp"
#include "CLISendQueue.hpp"
#include "CLISessionWait.hpp"
#include "DetachedThread.hpp"
#include "MainThread.hpp"
#include "PanelStore.hpp"
#include "TmuxCapture.hpp"
#include "TmuxManager.hpp"
#include "TmuxSend.hpp"

#include <CLIProtocol.hpp>
#include <DiagnosticLog.hpp>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace wm {

namespace {

using ConnectionRef = std::shared_ptr<CLIConnection>;
using Clock = std::chrono::steady_clock;

// The reply when the store has gone or the main thread could not be reached.
const char* const kStoreUnavailable = "store unavailable";
const char* const kNoAnswer = "tmux did not answer";

// A capture is not started with less time than this left before the reply.
constexpr std::chrono::milliseconds kLeastRunTime{150};
// A send's wait for its cell's session leaves this long for the send itself.
constexpr std::chrono::milliseconds kSendTime{1000};

void logLine(const std::string& message) {
    wm::logLine("CLIServer", message);
}

} // namespace

struct CLIServer::Impl : std::enable_shared_from_this<CLIServer::Impl> {
    // One request on its way: where it came from, what it asks and how long
    // its client waits.
    struct Request {
        CLIConnection& connection;
        const CLIRequest& request;
        CLIClientWait wait;
    };
    // What handling one request line leaves behind.
    struct Outcome {
        std::optional<CLIResponse> reply; // absent when already answered
        bool keepOpen = false;
    };
    using Route = Outcome (Impl::*)(Request&);
    struct Kind {
        std::string_view word;
        Route route;
    };
    static const Kind kKinds[];

    Impl(PanelStore& owner, CLIServerOptions limits)
        : store(&owner), options(limits),
          listener([this](int fd) { admit(fd); },
                   [this](const std::string& why) { reportProblem(why); }) {}

    // Main thread only; null once the server has gone.
    PanelStore* store;
    const CLIServerOptions options;
    bool started = false;
    // The environment of every tmux run, read on the main thread at start.
    ChildEnvironment environment;
    CLIListener listener;
    CLIChangeStream changes;
    CLISendQueue sends;

    // Open connections, for the bound and for tear-down. The lock is never
    // held while another lock is taken or a socket written.
    std::mutex connectionsMutex;
    std::vector<std::weak_ptr<CLIConnection>> connections;
    bool atLimit = false; // the bound was reached and logged

    void reportProblem(const std::string& why);
    void admit(int fd);
    bool reserveSlot(const ConnectionRef& connection);
    void handleClient(const ConnectionRef& connection);
    bool processRequest(const std::string& line, CLIConnection& connection);

    template <typename Work>
    auto whileWaited(const Request& request, Work&& work, CLIResponse& failure)
        -> std::optional<std::invoke_result_t<Work, PanelStore&>>;
    Clock::time_point sessionDeadline(const Request& request) const;

    template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)> Outcome onMain(Request&);
    Outcome readNotes(Request& request);
    Outcome writeNotes(Request& request);
    Outcome watch(Request& request);
    Outcome capture(Request& request);
    Outcome send(Request& request);
    template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
    Outcome onMainThenAwaitSessions(Request& request);

    void shutDown();
};

// The request kinds: one word, one handler.
const CLIServer::Impl::Kind CLIServer::Impl::kKinds[] = {
    {"ping", &Impl::onMain<CLIRequests::ping>},
    {"list", &Impl::onMain<CLIRequests::list>},
    {"focus", &Impl::onMain<CLIRequests::focus>},
    {"notes-read", &Impl::readNotes},
    {"notes-write", &Impl::writeNotes},
    {"new-row", &Impl::onMainThenAwaitSessions<CLIRequests::newRow>},
    {"new-cell", &Impl::onMainThenAwaitSessions<CLIRequests::newCell>},
    {"close", &Impl::onMain<CLIRequests::close>},
    {"capture", &Impl::capture},
    {"send", &Impl::send},
    {"watch", &Impl::watch},
};

// ---- Connections ------------------------------------------------------------

// Tells the store, on the main thread, why the socket is not served.
void CLIServer::Impl::reportProblem(const std::string& why) {
    MainThread::post([weak = weak_from_this(), why] {
        auto self = weak.lock();
        if (self && self->store)
            self->store->serverProblem.set(why);
    });
}

// Takes a new connection, within the bound, read on a thread of its own.
void CLIServer::Impl::admit(int fd) {
    auto connection = std::make_shared<CLIConnection>(fd, options.sendTimeout);
    if (!reserveSlot(connection)) {
        // Closed with the connection object, once told why.
        connection->replyAtOnce(encodeLine(CLIResponse::failure(
            "too many connections (" + std::to_string(kMaxConnections) + " open): try again")));
        return;
    }
    if (!startDetached([self = shared_from_this(), connection] { self->handleClient(connection); }))
        logLine("could not start a connection thread");
}

// Counts the connection in, unless the bound is reached; watch connections
// have a bound of their own.
bool CLIServer::Impl::reserveSlot(const ConnectionRef& connection) {
    std::lock_guard lock(connectionsMutex);
    std::erase_if(connections, [](const auto& entry) { return entry.expired(); });
    auto ordinary = std::count_if(connections.begin(), connections.end(), [](const auto& entry) {
        auto open = entry.lock();
        return open && !open->watching();
    });
    if (ordinary >= kMaxConnections) {
        if (!atLimit)
            logLine("connection limit reached (" + std::to_string(kMaxConnections) +
                    " open): new connections are refused until one ends");
        atLimit = true;
        return false;
    }
    atLimit = false;
    connections.push_back(connection);
    return true;
}

// The reader: handles the connection's lines until it ends, then unlists it.
void CLIServer::Impl::handleClient(const ConnectionRef& connection) {
    CLIRequestReader::readLines(
        *connection, options.readTimeout, kMaxLineBytes,
        [&](const std::string& line) { return processRequest(line, *connection); });
    changes.remove(connection);
}

// Handles one request line and writes its reply; true when the connection
// stays open for further lines (a watch). The client's wait counts from here.
bool CLIServer::Impl::processRequest(const std::string& line, CLIConnection& connection) {
    std::optional<CLIRequest> decoded;
    if (line.size() <= kMaxLineBytes)
        decoded = decodeRequest(line);
    if (!decoded) {
        connection.reply(encodeLine(CLIResponse::failure("invalid request JSON")), true);
        return false;
    }
    Request request{connection, *decoded, CLIClientWait(connection, options.replyWithin)};
    Route route = &Impl::onMain<CLIRequests::unknown>;
    for (const Kind& kind : kKinds)
        if (kind.word == decoded->kind)
            route = kind.route;
    Outcome outcome = (this->*route)(request);
    if (outcome.reply)
        connection.reply(encodeLine(*outcome.reply), !outcome.keepOpen);
    return outcome.keepOpen;
}

// ---- Request routes (on the connection's thread) ----------------------------

/*
 * Runs `work` on the main thread while the client still waits: the check and
 * the work are one main-thread step, so nothing is changed for a client that
 * has gone or whose reply could no longer come in time, and a step the main
 * thread has not begun by then is withdrawn. nullopt, with the reply in
 * `failure`, when the work did not run.
 */
template <typename Work>
auto CLIServer::Impl::whileWaited(const Request& request, Work&& work, CLIResponse& failure)
    -> std::optional<std::invoke_result_t<Work, PanelStore&>> {
    std::optional<std::invoke_result_t<Work, PanelStore&>> result;
    bool late = false;
    auto hop = MainThread::runSyncBefore(request.wait.replyBy(), [&] {
        if (!store)
            return;
        if (!request.wait.stillWaits()) {
            late = true;
            return;
        }
        result.emplace(work(*store));
    });
    if (hop == MainThread::HopResult::withdrawn || late)
        failure = CLIResponse::failure(CLIRequests::kNotCarriedOut);
    else if (!result)
        failure = CLIResponse::failure(kStoreUnavailable);
    return result;
}

// How long a request waits for a cell's session: counted from its arrival,
// never past its reply.
Clock::time_point CLIServer::Impl::sessionDeadline(const Request& request) const {
    return std::min(request.wait.arrival() + options.sessionWait, request.wait.replyBy());
}

template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
CLIServer::Impl::Outcome CLIServer::Impl::onMain(Request& request) {
    CLIResponse failure;
    auto reply = whileWaited(
        request, [&](PanelStore& owner) { return Handler(owner, request.request); }, failure);
    return {reply ? std::move(*reply) : std::move(failure), false};
}

// The text is taken on the main thread as it is, without a copy; the reply,
// a copy of megabytes maybe, is made here.
CLIServer::Impl::Outcome CLIServer::Impl::readNotes(Request& request) {
    CLIResponse failure;
    auto plan = whileWaited(
        request,
        [&](PanelStore& owner) { return CLIRequests::planNotesRead(owner, request.request); },
        failure);
    if (!plan)
        return {std::move(failure), false};
    if (auto* fail = std::get_if<CLIRequests::Fail>(&*plan))
        return {CLIResponse::failure(fail->message), false};
    return {CLIRequests::withText(std::get<CLIRequests::NotesText>(*plan).text.str()), false};
}

// The text, up to megabytes, is copied here on the connection's thread and
// moved into the cell on the main thread, which so never copies it.
CLIServer::Impl::Outcome CLIServer::Impl::writeNotes(Request& request) {
    std::string text = request.request.text.value_or("");
    CLIResponse failure;
    auto reply = whileWaited(
        request,
        [&](PanelStore& owner) {
            return CLIRequests::notesWrite(owner, request.request, std::move(text));
        },
        failure);
    return {reply ? std::move(*reply) : std::move(failure), false};
}

// The first snapshot goes out through the watcher's queue, ahead of every
// event; it comes within the client's limit like any reply.
CLIServer::Impl::Outcome CLIServer::Impl::watch(Request& request) {
    using Begun = CLIChangeStream::Begun;
    CLIResponse failure;
    auto begun = whileWaited(
        request,
        [&](PanelStore&) { return changes.beginWatching(request.connection, kMaxWatchers); },
        failure);
    if (!begun)
        return {std::move(failure), false};
    if (*begun == Begun::full)
        return {CLIResponse::failure("too many watch connections (" + std::to_string(kMaxWatchers) +
                                     " open)"),
                false};
    if (*begun == Begun::failed)
        return {CLIResponse::failure(kStoreUnavailable), false};
    return {std::nullopt, true};
}

CLIServer::Impl::Outcome CLIServer::Impl::capture(Request& request) {
    using namespace CLIRequests;
    CLIResponse failure;
    auto plan = whileWaited(
        request, [&](PanelStore& owner) { return planCapture(owner, request.request); }, failure);
    if (!plan)
        return {std::move(failure), false};
    if (auto* fail = std::get_if<Fail>(&*plan))
        return {CLIResponse::failure(fail->message), false};
    if (auto* notes = std::get_if<NotesText>(&*plan))
        return {withText(notes->text.str()), false};
    const auto& pane = std::get<PaneCapture>(*plan);
    if (pane.sessionStarting &&
        CLISessionWait::awaitSession(pane.session, sessionDeadline(request), environment) ==
            CLISessionWait::Found::noAnswer)
        return {CLIResponse::failure(kNoAnswer), false};
    auto left = request.wait.remaining();
    if (left < kLeastRunTime)
        return {CLIResponse::failure(kNotCarriedOut), false};
    auto captured = TmuxCapture::capture(pane.session, pane.scrollback, environment,
                                         std::min(left, TmuxManager::kCommandLimit));
    if (!captured.answered)
        return {CLIResponse::failure(kNoAnswer), false};
    return {withText(std::move(captured.text)), false};
}

/*
 * A send takes its place in its cell's queue in the main-thread step that
 * plans it, so sends to one cell are carried out one at a time in the order
 * they arrived; each reaches tmux whole (TmuxSend), and only while its client
 * still waits for the answer.
 */
CLIServer::Impl::Outcome CLIServer::Impl::send(Request& request) {
    using namespace CLIRequests;
    const CLIRequest& asked = request.request;
    TmuxSend::Input input{asked.keys.value_or(std::vector<std::string>{}), asked.text.value_or(""),
                          asked.keysAfter.value_or(std::vector<std::string>{})};
    std::unique_ptr<CLISendQueue::Place> place;
    CLIResponse failure;
    auto plan = whileWaited(
        request,
        [&](PanelStore& owner) {
            SendPlan planned = planSend(owner, asked);
            if (auto* to = std::get_if<SendTo>(&planned))
                place = sends.join(to->session);
            return planned;
        },
        failure);
    if (!plan)
        return {std::move(failure), false};
    if (auto* fail = std::get_if<Fail>(&*plan))
        return {CLIResponse::failure(fail->message), false};
    if (auto refused = TmuxSend::refusal(input))
        return {CLIResponse::failure(*refused), false};
    const auto& to = std::get<SendTo>(*plan);
    if (!place->awaitTurn(request.wait.replyBy()))
        return {CLIResponse::failure(kNoAnswer), false};
    if (to.sessionStarting && options.sessionWait.count() > 0) {
        // A session that tmux still says it does not have is reported as
        // such; typing at it would only fail, or hit it as it appears. When
        // tmux is merely slow to say, the send is tried.
        auto found = CLISessionWait::awaitSession(
            to.session, std::min(sessionDeadline(request), request.wait.replyBy() - kSendTime),
            environment);
        if (found == CLISessionWait::Found::noAnswer)
            return {CLIResponse::failure(kNoAnswer), false};
        if (found == CLISessionWait::Found::absent)
            return {CLIResponse::failure(TmuxSend::noSession(to.session)), false};
    }
    auto sent = TmuxSend::send(to.session, input, {environment, request.wait.replyBy(), [&] {
                                                       return request.wait.stillWaits();
                                                   }});
    switch (sent.outcome) {
    case TmuxSend::Result::Outcome::typed:
        return {CLIResponse::okEmpty(), false};
    case TmuxSend::Result::Outcome::abandoned:
        return {CLIResponse::failure(kNotCarriedOut), false};
    case TmuxSend::Result::Outcome::failed:
        break;
    }
    return {CLIResponse::failure(sent.failure), false};
}

// A new terminal cell's view starts its tmux session a moment after the
// store has the cell; the reply waits for it (bounded, on the connection's
// thread), so that a request right after it finds the session.
template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
CLIServer::Impl::Outcome CLIServer::Impl::onMainThenAwaitSessions(Request& request) {
    Outcome outcome = onMain<Handler>(request);
    if (outcome.reply && outcome.reply->ok && options.sessionWait.count() > 0)
        CLISessionWait::awaitSessions(CLISessionWait::newTerminalCells(*outcome.reply),
                                      sessionDeadline(request), environment);
    return outcome;
}

// Main thread: the store is going. Stops the accept thread, ends every
// connection and drops the change stream.
void CLIServer::Impl::shutDown() {
    store = nullptr;
    changes.stop();
    listener.stop();
    std::vector<std::weak_ptr<CLIConnection>> open;
    {
        std::lock_guard lock(connectionsMutex);
        open.swap(connections);
    }
    for (const auto& entry : open)
        if (auto connection = entry.lock())
            connection->stopReading();
}

// ---- CLIServer --------------------------------------------------------------

CLIServer::CLIServer(PanelStore& store, CLIServerOptions options)
    : impl_(std::make_shared<Impl>(store, options)) {}

CLIServer::~CLIServer() {
    impl_->shutDown();
}

bool CLIServer::changePending() const {
    return impl_->changes.pending();
}

std::size_t CLIServer::openConnections() const {
    std::lock_guard lock(impl_->connectionsMutex);
    return static_cast<std::size_t>(
        std::count_if(impl_->connections.begin(), impl_->connections.end(),
                      [](const auto& entry) { return !entry.expired(); }));
}

void CLIServer::start() {
    if (impl_->started)
        return;
    impl_->started = true;
    impl_->environment = ProcessRunner::inheritedEnvironment();
    impl_->listener.start();
    if (impl_->store)
        impl_->changes.subscribe(*impl_->store);
}

} // namespace wm
