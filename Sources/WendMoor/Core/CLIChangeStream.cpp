/*
 * Turns store changes into watch events. `subscribe` hooks the store's row list, its focused cell
 * and its own signal, and `followRows` and `followCells` hook each row's title and cells and each
 * cell's folder and running state again whenever those lists are replaced. Every hook pokes one
 * debouncer, whose callback `broadcast` takes one snapshot and posts the same shared line to each
 * listed watcher. `beginWatching` and `remove` edit the watcher list under `mutex_`, and
 * `broadcast` copies that list before posting. `stop` unhooks everything and forgets the store;
 * the destructor calls it.
 */
#include "CLIChangeStream.hpp"

#include "CLIConnection.hpp"
#include "Debouncer.hpp"
#include "PanelStore.hpp"

#include <CLIProtocol.hpp>

#include <algorithm>

namespace wm {

CLIChangeStream::CLIChangeStream() = default;

CLIChangeStream::~CLIChangeStream() {
    stop();
}

// Any change of the row list, the focused cell or the store's own signal
// restarts a 50 ms quiet period; then every watcher gets one event. A change
// inside a row or a cell signals only that object, so the rows and cells of
// the moment are followed too, anew whenever the row list or a row's cells
// change (their publishers hand over the new list before it is stored).
void CLIChangeStream::subscribe(PanelStore& store) {
    store_ = &store;
    // The debouncer is made before any subscription, because a publisher hands over its current
    // value while subscribing and `poke` needs the debouncer to exist by then.
    debouncer_ = std::make_unique<Debouncer>(50, [this] { broadcast(); });
    subscriptions_.push_back(store.panels.subscribe([this](const auto& rows) {
        poke();
        // The new list comes as an argument because the store has not yet kept it, so reading
        // `store_->panels` here would give the old rows.
        followRows(rows);
    }));
    subscriptions_.push_back(store.focusedCellID.subscribe([this](const auto&) { poke(); }));
    subscriptions_.push_back(store.objectWillChange.connect([this] { poke(); }));
}

void CLIChangeStream::poke() {
    if (debouncer_)
        debouncer_->poke();
}

void CLIChangeStream::followRows(const std::vector<PanelRef>& rows) {
    // The old rows are unhooked before their entries are freed, so no callback is left pointing at
    // them.
    dropRows();
    for (const PanelRef& row : rows) {
        auto& into = *rows_.emplace_back(std::make_unique<RowSubscriptions>());
        // Each entry sits behind a `unique_ptr`, so this address stays valid when `rows_` grows,
        // and the cells callback can keep it.
        auto* target = &into;
        // The cells subscription hands over the current cells at once, and that calls
        // `followCells` while the flag is still set. Only the outermost caller clears the flag, so
        // the nested call keeps it set and no hand-over counts as a change.
        bool outer = !subscribing_;
        subscribing_ = true;
        into.row.push_back(row->title.subscribe([this](const auto&) {
            if (!subscribing_)
                poke();
        }));
        into.row.push_back(row->cells.subscribe([this, target](const auto& cells) {
            if (!subscribing_)
                poke();
            // The row's cells are hooked again on every change, including the first hand-over.
            followCells(*target, cells);
        }));
        if (outer)
            subscribing_ = false;
    }
}

void CLIChangeStream::followCells(RowSubscriptions& into, const std::vector<CellRef>& cells) {
    // Only this row's cell hooks are replaced; the hooks on the row itself stay.
    for (auto& connection : into.cells)
        connection.disconnect();
    into.cells.clear();
    bool outer = !subscribing_;
    subscribing_ = true;
    auto changed = [this](const auto&) {
        if (!subscribing_)
            poke();
    };
    for (const CellRef& cell : cells) {
        into.cells.push_back(cell->cwd.subscribe(changed));
        into.cells.push_back(cell->isRunning.subscribe(changed));
    }
    if (outer)
        subscribing_ = false;
}

void CLIChangeStream::dropRows() {
    for (auto& row : rows_) {
        // Destroying a `sigc::connection` does not disconnect it, so each one is disconnected here
        // before `clear` frees the entry that a cells callback points at.
        for (auto& connection : row->row)
            connection.disconnect();
        for (auto& connection : row->cells)
            connection.disconnect();
    }
    rows_.clear();
}

CLIChangeStream::Begun CLIChangeStream::beginWatching(CLIConnection& connection,
                                                      std::size_t limit) {
    ConnectionRef self = connection.shared_from_this();
    {
        std::lock_guard lock(mutex_);
        // A connection that is already listed passes the limit. For example, with a limit of 4 and
        // 4 watchers, one of those 4 asking again still gets `watching`.
        bool listed = std::find(watchers_.begin(), watchers_.end(), self) != watchers_.end();
        if (!listed && watchers_.size() >= limit)
            return Begun::full;
    }
    // The snapshot is built without the lock. After `stop`, `store_` is null and the first line
    // carries an empty row list.
    CLIResponse first(true, std::nullopt,
                      store_ ? store_->cliVisibleSnapshot() : std::vector<RowInfo>{});
    // The first line is queued before the connection is listed, and both happen on the main
    // thread, like `broadcast`. A connection that cannot start its writer is never listed.
    if (!connection.beginWatching(std::make_shared<const std::string>(encodeLine(first))))
        return Begun::failed;
    std::lock_guard lock(mutex_);
    // This is checked again under the lock, so a repeated request does not list the same
    // connection twice.
    if (std::find(watchers_.begin(), watchers_.end(), self) == watchers_.end())
        watchers_.push_back(self);
    return Begun::watching;
}

void CLIChangeStream::remove(const ConnectionRef& connection) {
    std::lock_guard lock(mutex_);
    std::erase(watchers_, connection);
}

void CLIChangeStream::broadcast() {
    std::vector<ConnectionRef> targets;
    {
        std::lock_guard lock(mutex_);
        // Posting works from this copy, so `remove` on another thread never waits while lines are
        // queued.
        targets = watchers_;
    }
    // With no watchers, no snapshot is built.
    if (!store_ || targets.empty())
        return;
    CLIResponse event(true, std::nullopt, store_->cliVisibleSnapshot(), std::nullopt, std::nullopt,
                      EventInfo("changed"));
    // One encoded line is shared by every watcher. Each connection's `post` replaces its own
    // waiting event with it.
    auto line = std::make_shared<const std::string>(encodeLine(event));
    for (const auto& connection : targets)
        connection->post(line);
}

bool CLIChangeStream::pending() const {
    // This is false after `stop`, since the debouncer is gone.
    return debouncer_ && debouncer_->pending();
}

void CLIChangeStream::stop() {
    store_ = nullptr;
    for (auto& subscription : subscriptions_)
        subscription.disconnect();
    subscriptions_.clear();
    dropRows();
    // After the reset, `poke` and `pending` find no debouncer and do nothing.
    debouncer_.reset();
    std::lock_guard lock(mutex_);
    watchers_.clear();
}

} // namespace wm
