/*
 * Looks up a cell's view under the lock and focuses it only after the lock is let go, so no GTK
 * call runs under it.
 */
#include "ViewRegistry.hpp"

#include "ViewFocus.hpp"

namespace wm {

WidgetRef ViewRegistry::lookup(const Uuid& id) const {
    std::lock_guard guard(lock_);
    auto entry = views_.find(id);
    return entry == views_.end() ? WidgetRef() : entry->second;
}

void ViewRegistry::focus(const Uuid& id) const {
    if (WidgetRef found = lookup(id))
        focusView(std::move(found));
}

} // namespace wm
