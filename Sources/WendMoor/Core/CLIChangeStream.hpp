// The socket server's watch fan-out: the watch connections, and the change
// events that go out to them after each burst of store changes.
//
// Threads: `subscribe`, `beginWatching`, the events and `stop` run on the
// main thread, which never writes a socket: each watcher's lines are written
// by its own writer thread. `remove` may come from any thread. The watcher
// list's lock is never held while another lock is taken or a socket written.
#pragma once

#include <sigc++/connection.h>

#include <memory>
#include <mutex>
#include <vector>

namespace wm {

class CLIConnection;
class Debouncer;
class PanelStore;

class CLIChangeStream {
  public:
    using ConnectionRef = std::shared_ptr<CLIConnection>;

    CLIChangeStream();
    ~CLIChangeStream();
    CLIChangeStream(const CLIChangeStream&) = delete;
    CLIChangeStream& operator=(const CLIChangeStream&) = delete;

    // Follows the store's changes: each burst, once 50 ms have passed
    // without a further change, sends every watcher one event.
    void subscribe(PanelStore& store);

    // The watch request: the connection's first snapshot is queued and the
    // connection listed, in one step, so no change between the two is lost.
    // False when the connection cannot watch (no writer thread).
    bool beginWatching(const PanelStore* store, CLIConnection& connection);
    // Unlists the connection (its reader has ended).
    void remove(const ConnectionRef& connection);
    // Drops the subscriptions and unlists every watcher.
    void stop();

  private:
    void broadcast();

    PanelStore* store_ = nullptr;
    std::vector<sigc::connection> subscriptions_;
    std::unique_ptr<Debouncer> debouncer_;
    std::mutex mutex_;
    std::vector<ConnectionRef> watchers_;
};

} // namespace wm
