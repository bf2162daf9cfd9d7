#include "CLIServer.hpp"

#include "CLIChangeStream.hpp"
#include "CLIConnection.hpp"
#include "CLIListener.hpp"
#include "CLIRequestReader.hpp"
#include "CLIRequests.hpp"
#include "CLISessionWait.hpp"
#include "DetachedThread.hpp"
#include "MainThread.hpp"
#include "PanelStore.hpp"
#include "TmuxCapture.hpp"
#include "TmuxSend.hpp"

#include <CLIProtocol.hpp>
#include <DiagnosticLog.hpp>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <variant>
#include <vector>

namespace wm {

namespace {

using ConnectionRef = std::shared_ptr<CLIConnection>;

// The reply when the store has gone or the main thread could not be reached.
const char* const kStoreUnavailable = "store unavailable";

void logLine(const std::string& message) {
    wm::logLine("CLIServer", message);
}

} // namespace

struct CLIServer::Impl : std::enable_shared_from_this<CLIServer::Impl> {
    // What handling one request line leaves behind.
    struct Outcome {
        std::optional<CLIResponse> reply; // absent when already answered
        bool keepOpen = false;
    };
    using Route = Outcome (Impl::*)(CLIConnection&, const CLIRequest&);
    struct Kind {
        std::string_view word;
        Route route;
    };
    static const Kind kKinds[];

    Impl(PanelStore& owner, CLIServerOptions limits)
        : store(&owner), options(limits), listener([this](int fd) { admit(fd); }) {}

    // Main thread only; null once the server has gone.
    PanelStore* store;
    const CLIServerOptions options;
    bool started = false;
    CLIListener listener;
    CLIChangeStream changes;

    // Open connections, for the bound and for tear-down. The lock is never
    // held while another lock is taken or a socket written.
    std::mutex connectionsMutex;
    std::vector<std::weak_ptr<CLIConnection>> connections;
    bool atLimit = false; // the bound was reached and logged

    void admit(int fd);
    bool reserveSlot(const ConnectionRef& connection);
    void handleClient(const ConnectionRef& connection);
    bool processRequest(const std::string& line, CLIConnection& connection);

    template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
    Outcome onMain(CLIConnection&, const CLIRequest& request);
    template <typename Plan>
    std::variant<CLIResponse, Plan>
    planOnMain(Plan (*planner)(const PanelStore&, const CLIRequest&), const CLIRequest& request);
    Outcome watch(CLIConnection& connection, const CLIRequest& request);
    Outcome capture(CLIConnection& connection, const CLIRequest& request);
    Outcome send(CLIConnection& connection, const CLIRequest& request);
    template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
    Outcome onMainThenAwaitSessions(CLIConnection&, const CLIRequest& request);

    void shutDown();
};

// The request kinds: one word, one handler.
const CLIServer::Impl::Kind CLIServer::Impl::kKinds[] = {
    {"ping", &Impl::onMain<CLIRequests::ping>},
    {"list", &Impl::onMain<CLIRequests::list>},
    {"focus", &Impl::onMain<CLIRequests::focus>},
    {"notes-read", &Impl::onMain<CLIRequests::notesRead>},
    {"notes-write", &Impl::onMain<CLIRequests::notesWrite>},
    {"new-row", &Impl::onMainThenAwaitSessions<CLIRequests::newRow>},
    {"new-cell", &Impl::onMainThenAwaitSessions<CLIRequests::newCell>},
    {"close", &Impl::onMain<CLIRequests::close>},
    {"capture", &Impl::capture},
    {"send", &Impl::send},
    {"watch", &Impl::watch},
};

// ---- Connections ------------------------------------------------------------

// Takes a new connection, within the bound, read on a thread of its own.
void CLIServer::Impl::admit(int fd) {
    auto connection = std::make_shared<CLIConnection>(fd, options.sendTimeout);
    if (!reserveSlot(connection))
        return; // closed with the connection object
    if (!startDetached([self = shared_from_this(), connection] { self->handleClient(connection); }))
        logLine("could not start a connection thread");
}

// Counts the connection in, unless the bound is reached.
bool CLIServer::Impl::reserveSlot(const ConnectionRef& connection) {
    std::lock_guard lock(connectionsMutex);
    std::erase_if(connections, [](const auto& entry) { return entry.expired(); });
    if (connections.size() >= static_cast<std::size_t>(kMaxConnections)) {
        if (!atLimit)
            logLine("connection limit reached (" + std::to_string(kMaxConnections) +
                    " open): new connections are closed until one ends");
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
// stays open for further lines (a watch).
bool CLIServer::Impl::processRequest(const std::string& line, CLIConnection& connection) {
    std::optional<CLIRequest> request;
    if (line.size() <= kMaxLineBytes)
        request = decodeRequest(line);
    if (!request) {
        connection.reply(encodeLine(CLIResponse::failure("invalid request JSON")), true);
        return false;
    }
    Route route = &Impl::onMain<CLIRequests::unknown>;
    for (const Kind& kind : kKinds)
        if (kind.word == request->kind)
            route = kind.route;
    Outcome outcome = (this->*route)(connection, *request);
    if (outcome.reply)
        connection.reply(encodeLine(*outcome.reply), !outcome.keepOpen);
    return outcome.keepOpen;
}

// ---- Request routes (on the connection's thread) ----------------------------

template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
CLIServer::Impl::Outcome CLIServer::Impl::onMain(CLIConnection&, const CLIRequest& request) {
    auto reply = MainThread::call(
        [&] { return store ? Handler(*store, request) : CLIResponse::failure(kStoreUnavailable); });
    return {reply.value_or(CLIResponse::failure(kStoreUnavailable)), false};
}

// The first snapshot goes out through the watcher's queue, ahead of every
// event.
CLIServer::Impl::Outcome CLIServer::Impl::watch(CLIConnection& connection, const CLIRequest&) {
    bool watching = false;
    bool ran = MainThread::runSync([&] { watching = changes.beginWatching(store, connection); });
    if (!ran || !watching)
        return {CLIResponse::failure(kStoreUnavailable), false};
    return {std::nullopt, true};
}

// The plan made on the main thread, or the failure to reply with: the store
// has gone, the hop did not run, or the plan itself failed.
template <typename Plan>
std::variant<CLIResponse, Plan> CLIServer::Impl::planOnMain(Plan (*planner)(const PanelStore&,
                                                                            const CLIRequest&),
                                                            const CLIRequest& request) {
    using CLIRequests::Fail;
    auto plan = MainThread::call(
        [&]() -> Plan { return store ? planner(*store, request) : Plan(Fail{kStoreUnavailable}); });
    if (!plan)
        return CLIResponse::failure(kStoreUnavailable);
    if (auto* fail = std::get_if<Fail>(&*plan))
        return CLIResponse::failure(fail->message);
    return std::move(*plan);
}

CLIServer::Impl::Outcome CLIServer::Impl::capture(CLIConnection&, const CLIRequest& request) {
    using namespace CLIRequests;
    auto planned = planOnMain(&planCapture, request);
    if (auto* failure = std::get_if<CLIResponse>(&planned))
        return {std::move(*failure), false};
    const auto& plan = std::get<CapturePlan>(planned);
    if (auto* notes = std::get_if<NotesText>(&plan))
        return {withText(notes->text), false};
    const auto& pane = std::get<PaneCapture>(plan);
    return {withText(TmuxCapture::capture(pane.session, pane.scrollback)), false};
}

CLIServer::Impl::Outcome CLIServer::Impl::send(CLIConnection&, const CLIRequest& request) {
    using namespace CLIRequests;
    auto planned = planOnMain(&planSend, request);
    if (auto* failure = std::get_if<CLIResponse>(&planned))
        return {std::move(*failure), false};
    auto failure = TmuxSend::send(std::get<SendTo>(std::get<SendPlan>(planned)).session,
                                  request.keys.value_or(std::vector<std::string>{}),
                                  request.text.value_or(""));
    if (failure)
        return {CLIResponse::failure(*failure), false};
    return {CLIResponse::okEmpty(), false};
}

// A new terminal cell's view starts its tmux session a moment after the
// store has the cell; the reply waits for it (bounded, on the connection's
// thread), so that a request right after it finds the session.
template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
CLIServer::Impl::Outcome CLIServer::Impl::onMainThenAwaitSessions(CLIConnection& connection,
                                                                  const CLIRequest& request) {
    // The wait counts from the request's arrival, so a slow main thread
    // shortens it rather than pushing the reply past the client's limit.
    auto deadline = std::chrono::steady_clock::now() + options.sessionWait;
    Outcome outcome = onMain<Handler>(connection, request);
    if (outcome.reply && outcome.reply->ok && options.sessionWait.count() > 0)
        CLISessionWait::awaitSessions(CLISessionWait::newTerminalCells(*outcome.reply), deadline);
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

void CLIServer::start() {
    if (impl_->started)
        return;
    impl_->started = true;
    impl_->listener.start();
    if (impl_->store)
        impl_->changes.subscribe(*impl_->store);
}

} // namespace wm
