// The socket server's watch fan-out: the watch connections, and the change
// events that go out to them after each burst of store changes.
//
// Threads: `subscribe`, `beginWatching`, the events and `stop` run on the
// main thread, which never writes a socket: each watcher's lines are written
// by its own writer thread. `remove` may come from any thread. The watcher
// list's lock is never held while another lock is taken or a socket written.
#pragma once

#include <sigc++/connection.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace wm {

class CellModel;
class CLIConnection;
class Debouncer;
class PanelModel;
class PanelStore;

class CLIChangeStream {
  public:
    using ConnectionRef = std::shared_ptr<CLIConnection>;

    CLIChangeStream();
    ~CLIChangeStream();
    CLIChangeStream(const CLIChangeStream&) = delete;
    CLIChangeStream& operator=(const CLIChangeStream&) = delete;

    // Follows the store's changes, and every change of what "list" shows
    // (row titles, the cells of each row, each cell's folder and whether
    // its shell runs): each burst, once 50 ms have passed without a further
    // change, sends every watcher one event.
    void subscribe(PanelStore& store);

    // What became of a watch request.
    enum class Begun { watching, full, failed };
    // The watch request: the connection's first snapshot is queued and the
    // connection listed, in one step, so no change between the two is lost.
    // `full` when `limit` other connections watch already; `failed` when the
    // connection cannot watch (no writer thread).
    Begun beginWatching(CLIConnection& connection, std::size_t limit);
    // Unlists the connection (its reader has ended).
    void remove(const ConnectionRef& connection);
    // Drops the subscriptions and unlists every watcher.
    void stop();
    // An event waits for the store to be quiet before it goes out.
    bool pending() const;

  private:
    // The subscriptions inside one row: to the row, and to its cells.
    struct RowSubscriptions {
        std::vector<sigc::connection> row;
        std::vector<sigc::connection> cells;
    };

    void poke();
    void followRows(const std::vector<std::shared_ptr<PanelModel>>& rows);
    void followCells(RowSubscriptions& into, const std::vector<std::shared_ptr<CellModel>>& cells);
    void dropRows();
    void broadcast();

    PanelStore* store_ = nullptr;
    std::vector<sigc::connection> subscriptions_;
    std::vector<std::unique_ptr<RowSubscriptions>> rows_;
    // While subscribing: the current values handed over then are no change.
    bool subscribing_ = false;
    std::unique_ptr<Debouncer> debouncer_;
    std::mutex mutex_;
    std::vector<ConnectionRef> watchers_;
};

} // namespace wm
