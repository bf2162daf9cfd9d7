#include "CLIServer.hpp"

#include "AppFolder.hpp"
#include "CLIConnection.hpp"
#include "CLIRequests.hpp"
#include "Debouncer.hpp"
#include "DetachedThread.hpp"
#include "MainThread.hpp"
#include "PanelStore.hpp"
#include "TmuxCapture.hpp"
#include "TmuxManager.hpp"
#include "TmuxSend.hpp"

#include <CLILink.hpp>
#include <CLIProtocol.hpp>
#include <CLISocket.hpp>
#include <DiagnosticLog.hpp>

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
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

std::string errorText(int error) {
    return std::strerror(error);
}

// accept() errors that pass: the loop waits a moment and goes on.
bool isPassingAcceptError(int error) {
    return error == EMFILE || error == ENFILE || error == ECONNABORTED || error == ENOBUFS ||
           error == ENOMEM || error == EPROTO || error == EPERM;
}

// The peer runs as our own user.
bool peerIsOwner(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

// Blocks at least this large come straight from the system and go back to
// it when freed. Without a fixed bound the allocator raises its own after
// every such free, and then keeps the long lines of ended connections in
// the arenas of their threads.
constexpr int kMapThreshold = 1 << 20;
// Fixing the bound above also fixes the top of the heap that is given back
// at each free to 128 KiB; replies of a few hundred KiB (a capture) would then
// take their pages from the system anew each time.
constexpr int kTrimThreshold = 4 * kMapThreshold;

// What a read of the connection's reader gave.
enum class ReadResult { data, end, failed, timedOut };

// Reads once, waiting at most until `deadline` when one is given.
ReadResult readSome(int fd, char* buffer, std::size_t size, ssize_t& count,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return ReadResult::timedOut;
            pollfd entry{fd, POLLIN, 0};
            int ready =
                ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            if (ready < 0)
                return ReadResult::failed;
        }
        count = ::read(fd, buffer, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0)
            return ReadResult::end;
        return count < 0 ? ReadResult::failed : ReadResult::data;
    }
}

// The terminal cells a "new-cell" or "new-row" reply announces.
std::vector<std::string> newTerminalCells(const CLIResponse& reply) {
    std::vector<std::string> ids;
    if (reply.cell && reply.cell->type == "terminal")
        ids.push_back(reply.cell->id);
    if (reply.rows)
        for (const auto& row : *reply.rows)
            for (const auto& cell : row.cells)
                if (cell.type == "terminal")
                    ids.push_back(cell.id);
    return ids;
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

    Impl(PanelStore& owner, CLIServerOptions limits) : store(&owner), options(limits) {}

    // Main thread only; null once the server has gone.
    PanelStore* store;
    const CLIServerOptions options;
    bool started = false;
    std::vector<sigc::connection> subscriptions;
    std::unique_ptr<Debouncer> debouncer;

    // Listener state, shared by the accept thread and the destructor.
    std::mutex listenerMutex;
    std::condition_variable listenerWake;
    bool stopping = false;
    int listenFD = -1;
    std::thread acceptThread;

    // Open connections (for the bound and for tear-down) and watchers.
    // Neither lock is held while another lock is taken or a socket written.
    std::mutex connectionsMutex;
    std::vector<std::weak_ptr<CLIConnection>> connections;
    bool atLimit = false; // the bound was reached and logged
    std::mutex watchersMutex;
    std::vector<ConnectionRef> watchers;

    void run();
    int openListener(const std::string& path, std::string& failure);
    void reportProblem(const std::string& why);
    void acceptLoop();
    bool pauseAccepting();
    void admit(int fd);
    bool reserveSlot(const ConnectionRef& connection);
    void handleClient(const ConnectionRef& connection);
    void readRequests(CLIConnection& connection);
    bool processRequest(const std::string& line, CLIConnection& connection);
    void unlist(const ConnectionRef& connection);

    template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
    Outcome onMain(CLIConnection&, const CLIRequest& request);
    template <typename Plan>
    std::variant<CLIResponse, Plan>
    planOnMain(Plan (*planner)(const PanelStore&, const CLIRequest&), const CLIRequest& request);
    Outcome writeNotes(CLIConnection& connection, const CLIRequest& request);
    Outcome watch(CLIConnection& connection, const CLIRequest& request);
    Outcome capture(CLIConnection& connection, const CLIRequest& request);
    Outcome send(CLIConnection& connection, const CLIRequest& request);
    template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
    Outcome onMainThenAwaitSessions(CLIConnection&, const CLIRequest& request);
    void awaitSessions(const std::vector<std::string>& cellIDs,
                       std::chrono::steady_clock::time_point deadline);

    void subscribeToStore();
    void broadcastEvent(const std::string& kind);
    void shutDown();
};

// The request kinds: one word, one handler.
const CLIServer::Impl::Kind CLIServer::Impl::kKinds[] = {
    {"ping", &Impl::onMain<CLIRequests::ping>},
    {"list", &Impl::onMain<CLIRequests::list>},
    {"focus", &Impl::onMain<CLIRequests::focus>},
    {"notes-read", &Impl::onMain<CLIRequests::notesRead>},
    {"notes-write", &Impl::writeNotes},
    {"new-row", &Impl::onMainThenAwaitSessions<CLIRequests::newRow>},
    {"new-cell", &Impl::onMainThenAwaitSessions<CLIRequests::newCell>},
    {"close", &Impl::onMain<CLIRequests::close>},
    {"capture", &Impl::capture},
    {"send", &Impl::send},
    {"watch", &Impl::watch},
};

// ---- Listener ---------------------------------------------------------------

void CLIServer::Impl::run() {
    std::string path = CLISocket::path();
    std::string failure;
    int fd = openListener(path, failure);
    if (fd < 0) {
        reportProblem(failure);
        return;
    }
    {
        std::lock_guard lock(listenerMutex);
        if (stopping)
            return void(::close(fd));
        listenFD = fd;
    }
    logLine("listening on " + path);
    acceptLoop();
}

// Prepares the socket file and listens; -1 after a failure, logged and
// told in `failure`.
int CLIServer::Impl::openListener(const std::string& path, std::string& failure) {
    auto fail = [&](const std::string& why) {
        failure = why;
        logLine(why);
        return -1;
    };
    std::string folderError;
    if (!AppFolder::prepare(folderError))
        return fail("cannot use the socket's folder: " + folderError);
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket() failed: " + errorText(errno));
    if (!fitsSocketAddress(path)) {
        ::close(fd);
        return fail("socket path too long: " + path);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    const char* step = nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        step = "bind() failed: ";
    else if (::chmod(path.c_str(), 0600) != 0)
        step = "chmod() failed: ";
    else if (::listen(fd, 8) != 0)
        step = "listen() failed: ";
    if (step) {
        std::string why = step + errorText(errno);
        ::close(fd);
        return fail(why);
    }
    return fd;
}

// Tells the store, on the main thread, why the socket is not served.
void CLIServer::Impl::reportProblem(const std::string& why) {
    MainThread::post([weak = weak_from_this(), why] {
        auto self = weak.lock();
        if (self && self->store)
            self->store->serverProblem.set(why);
    });
}

void CLIServer::Impl::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        int error = errno;
        {
            std::lock_guard lock(listenerMutex);
            if (stopping) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
        }
        if (fd >= 0) {
            admit(fd);
            continue;
        }
        if (error == EINTR)
            continue;
        logLine("accept() failed: " + errorText(error));
        if (!isPassingAcceptError(error)) {
            reportProblem("accept() failed: " + errorText(error) + "; no new connection is taken");
            return;
        }
        if (!pauseAccepting())
            return;
    }
}

// Waits a moment after a passing accept() error; false when stopping.
bool CLIServer::Impl::pauseAccepting() {
    std::unique_lock lock(listenerMutex);
    return !listenerWake.wait_for(lock, std::chrono::milliseconds(100),
                                  [this] { return stopping; });
}

// ---- Connections ------------------------------------------------------------

// Takes a new connection: only our own user, within the bound, read on a
// thread of its own.
void CLIServer::Impl::admit(int fd) {
    if (!peerIsOwner(fd)) {
        logLine("refused a connection from another user");
        ::close(fd);
        return;
    }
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
    readRequests(*connection);
    unlist(connection);
}

// Cuts 4096-byte reads at line feeds and handles each line until one closes
// the connection, the peer goes, or no complete line came within the read
// time-out (a watch waits for ever). At the end of the stream every line
// already queued is still written.
void CLIServer::Impl::readRequests(CLIConnection& connection) {
    LineSplitter splitter;
    char buffer[4096];
    bool open = true, watching = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.readTimeout.count() > 0)
        deadline = std::chrono::steady_clock::now() + options.readTimeout;
    while (open) {
        ssize_t n = 0;
        ReadResult result =
            readSome(connection.fd(), buffer, sizeof buffer, n, watching ? std::nullopt : deadline);
        if (result == ReadResult::end) {
            connection.finish();
            break;
        }
        if (result != ReadResult::data) {
            connection.drop();
            break;
        }
        for (const auto& line :
             splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            open = processRequest(line, connection);
            watching = watching || open;
            if (!open)
                break;
        }
        if (open && splitter.pending().size() > kMaxLineBytes)
            open = processRequest(splitter.takePending(), connection);
    }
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

void CLIServer::Impl::unlist(const ConnectionRef& connection) {
    std::lock_guard lock(watchersMutex);
    std::erase(watchers, connection);
}

// ---- Request routes (on the connection's thread) ----------------------------

template <CLIResponse (*Handler)(PanelStore&, const CLIRequest&)>
CLIServer::Impl::Outcome CLIServer::Impl::onMain(CLIConnection&, const CLIRequest& request) {
    auto reply = MainThread::call(
        [&] { return store ? Handler(*store, request) : CLIResponse::failure(kStoreUnavailable); });
    return {reply.value_or(CLIResponse::failure(kStoreUnavailable)), false};
}

// The text, up to megabytes, is copied here on the connection's thread and
// moved into the cell on the main thread, which so never copies it.
CLIServer::Impl::Outcome CLIServer::Impl::writeNotes(CLIConnection&, const CLIRequest& request) {
    std::string text = request.text.value_or("");
    auto reply = MainThread::call([&] {
        return store ? CLIRequests::notesWrite(*store, request, std::move(text))
                     : CLIResponse::failure(kStoreUnavailable);
    });
    return {reply.value_or(CLIResponse::failure(kStoreUnavailable)), false};
}

// The first snapshot and the listing happen in one main-thread step, so no
// change between them is lost; the snapshot goes out through the watcher's
// queue, ahead of every event.
CLIServer::Impl::Outcome CLIServer::Impl::watch(CLIConnection& connection, const CLIRequest&) {
    ConnectionRef self = connection.shared_from_this();
    bool watching = false;
    bool ran = MainThread::runSync([&] {
        CLIResponse first(true, std::nullopt,
                          store ? store->cliVisibleSnapshot() : std::vector<RowInfo>{});
        watching = connection.beginWatching(std::make_shared<const std::string>(encodeLine(first)));
        if (!watching)
            return;
        std::lock_guard lock(watchersMutex);
        if (std::find(watchers.begin(), watchers.end(), self) == watchers.end())
            watchers.push_back(self);
    });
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
    if (outcome.reply && outcome.reply->ok)
        awaitSessions(newTerminalCells(*outcome.reply), deadline);
    return outcome;
}

void CLIServer::Impl::awaitSessions(const std::vector<std::string>& cellIDs,
                                    std::chrono::steady_clock::time_point deadline) {
    if (cellIDs.empty() || options.sessionWait.count() <= 0 || !TmuxManager::findTmux())
        return;
    auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    };
    for (const auto& id : cellIDs) {
        const std::string session = std::string(kSessionPrefix) + id;
        while (remaining().count() > 0 && !TmuxManager::hasSession(session, remaining()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- Change stream (main thread) --------------------------------------------

// Any change of the row list, the focused cell or the store's own signal
// restarts a 50 ms quiet period; then every watcher gets one event.
void CLIServer::Impl::subscribeToStore() {
    if (!store)
        return;
    debouncer = std::make_unique<Debouncer>(50, [this] { broadcastEvent("changed"); });
    auto poke = [this] { debouncer->poke(); };
    subscriptions.push_back(store->panels.subscribe([poke](const auto&) { poke(); }));
    subscriptions.push_back(store->focusedCellID.subscribe([poke](const auto&) { poke(); }));
    subscriptions.push_back(store->objectWillChange.connect(poke));
}

void CLIServer::Impl::broadcastEvent(const std::string& kind) {
    std::vector<ConnectionRef> targets;
    {
        std::lock_guard lock(watchersMutex);
        targets = watchers;
    }
    if (!store || targets.empty())
        return;
    CLIResponse event(true, std::nullopt, store->cliVisibleSnapshot(), std::nullopt, std::nullopt,
                      EventInfo(kind));
    auto line = std::make_shared<const std::string>(encodeLine(event));
    for (const auto& connection : targets)
        connection->post(line);
}

// Main thread: the store is going. Stops the accept thread, ends every
// connection and drops the change stream.
void CLIServer::Impl::shutDown() {
    store = nullptr;
    for (auto& subscription : subscriptions)
        subscription.disconnect();
    subscriptions.clear();
    debouncer.reset();
    {
        std::lock_guard lock(listenerMutex);
        stopping = true;
        if (listenFD >= 0)
            ::shutdown(listenFD, SHUT_RDWR);
    }
    listenerWake.notify_all();
    if (acceptThread.joinable())
        acceptThread.join();
    if (listenFD >= 0)
        ::close(listenFD);
    std::vector<std::weak_ptr<CLIConnection>> open;
    {
        std::lock_guard lock(connectionsMutex);
        open.swap(connections);
    }
    for (const auto& entry : open)
        if (auto connection = entry.lock())
            connection->stopReading();
    std::lock_guard lock(watchersMutex);
    watchers.clear();
}

// ---- CLIServer --------------------------------------------------------------

CLIServer::CLIServer(PanelStore& store, CLIServerOptions options)
    : impl_(std::make_shared<Impl>(store, options)) {}

CLIServer::~CLIServer() {
    impl_->shutDown();
}

bool CLIServer::changePending() const {
    return impl_->debouncer && impl_->debouncer->pending();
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
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    try {
        impl_->acceptThread = std::thread([impl = impl_] { impl->run(); });
    } catch (const std::system_error&) {
        logLine("could not start the listener thread");
    }
    impl_->subscribeToStore();
}

} // namespace wm
