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
// restarts a 50 ms quiet period; then every watcher gets one event.
void CLIChangeStream::subscribe(PanelStore& store) {
    store_ = &store;
    debouncer_ = std::make_unique<Debouncer>(50, [this] { broadcast(); });
    auto poke = [this] { debouncer_->poke(); };
    subscriptions_.push_back(store.panels.subscribe([poke](const auto&) { poke(); }));
    subscriptions_.push_back(store.focusedCellID.subscribe([poke](const auto&) { poke(); }));
    subscriptions_.push_back(store.objectWillChange.connect(poke));
}

bool CLIChangeStream::beginWatching(const PanelStore* store, CLIConnection& connection) {
    CLIResponse first(true, std::nullopt,
                      store ? store->cliVisibleSnapshot() : std::vector<RowInfo>{});
    if (!connection.beginWatching(std::make_shared<const std::string>(encodeLine(first))))
        return false;
    ConnectionRef self = connection.shared_from_this();
    std::lock_guard lock(mutex_);
    if (std::find(watchers_.begin(), watchers_.end(), self) == watchers_.end())
        watchers_.push_back(self);
    return true;
}

void CLIChangeStream::remove(const ConnectionRef& connection) {
    std::lock_guard lock(mutex_);
    std::erase(watchers_, connection);
}

void CLIChangeStream::broadcast() {
    std::vector<ConnectionRef> targets;
    {
        std::lock_guard lock(mutex_);
        targets = watchers_;
    }
    if (!store_ || targets.empty())
        return;
    CLIResponse event(true, std::nullopt, store_->cliVisibleSnapshot(), std::nullopt, std::nullopt,
                      EventInfo("changed"));
    auto line = std::make_shared<const std::string>(encodeLine(event));
    for (const auto& connection : targets)
        connection->post(line);
}

void CLIChangeStream::stop() {
    store_ = nullptr;
    for (auto& subscription : subscriptions_)
        subscription.disconnect();
    subscriptions_.clear();
    debouncer_.reset();
    std::lock_guard lock(mutex_);
    watchers_.clear();
}

} // namespace wm
