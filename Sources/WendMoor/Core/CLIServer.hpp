// The socket server: listens at CLISocket::path(), answers one request line
// per connection and streams change events to watch connections.
//
// Its parts: CLIListener (the socket and the accept thread), CLIConnection
// (one connection's writing), CLIRequestReader (its reading, cut into
// lines), CLIClientWait (how long a request's client still waits),
// CLIRequests (what each request does to the store), CLISendQueue (sends to
// one cell in order), CLIChangeStream (the watch fan-out) and CLISessionWait
// (waiting for a cell's session).
//
// Threads: `start`, the change stream and the destructor run on the main
// thread. One thread accepts; each connection has a reader thread that cuts
// its lines and handles them, reaching the store only through synchronous
// hops to the main thread; each watch connection has a writer thread. The
// main thread never waits for a socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace wm {

class PanelStore;

// The server's time limits. A zero limit is no limit (no wait).
struct CLIServerOptions {
    // A write that cannot go on for this long (the peer stopped reading) ends
    // its connection, so a silent peer never holds a thread and a slot for
    // longer than that.
    std::chrono::milliseconds sendTimeout{std::chrono::seconds(10)};
    // A connection that has not delivered a complete request line this long
    // after it was accepted is closed. A watch connection, which then only
    // reads, has no limit.
    std::chrono::milliseconds readTimeout{std::chrono::seconds(10)};
    // The latest a reply goes out, counted from the request's arrival: below
    // the client's 5 s limit, with room for the reply to reach it. A request
    // whose reply could no longer come by then is not carried out at all
    // (zero: no limit).
    std::chrono::milliseconds replyWithin{std::chrono::milliseconds(4500)};
    // How long the reply to "new-cell" or "new-row" waits for the new
    // terminal cell's tmux session, which its view starts, so that a "send"
    // right after the reply reaches it; a request to a cell whose view is
    // still starting its session waits as long. Counted from the request's
    // arrival, and never past `replyWithin`.
    std::chrono::milliseconds sessionWait{std::chrono::seconds(4)};
};

class CLIServer {
  public:
    // Connections open at the same time, watch connections not counted;
    // a further one is told so in one failure line and closed.
    static constexpr int kMaxConnections = 256;
    // Watch connections open at the same time; a further watch request is
    // refused. Ordinary requests always have room beside them.
    static constexpr int kMaxWatchers = 256;
    // Longest request line; a longer one is refused and the connection closed.
    static constexpr std::size_t kMaxLineBytes = 16u << 20;

    explicit CLIServer(PanelStore& store, CLIServerOptions options = {});
    // Stops accepting and ends every connection; requests still on their way
    // are answered "store unavailable". The socket file stays.
    ~CLIServer();
    CLIServer(const CLIServer&) = delete;
    CLIServer& operator=(const CLIServer&) = delete;

    // Starts listening in the background and subscribes to the store's
    // changes; returns at once. Later calls do nothing.
    void start();

    // Main thread: a change event waits for the store to be quiet before it
    // goes out (tests wait until none does).
    bool changePending() const;

    // Connections whose descriptors the server holds now (tests wait for
    // them to be closed).
    std::size_t openConnections() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace wm
