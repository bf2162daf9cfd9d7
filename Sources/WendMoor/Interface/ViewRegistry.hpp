// What the notes and terminal registries share: a map from a cell's id to its
// view, under a lock of its own.
#pragma once

#include "Uuid.hpp"
#include "WidgetRef.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace wm {

/*
 * The lock guards the map, and whatever the owner touches in the `alsoLocked`
 * and `visit` callbacks, and is held only for those map operations: no GTK
 * call is made and no other lock is taken while it is held. Views are held
 * strongly (a reference on the widget) from registration until erased; a
 * replaced or erased view is released only after the lock is let go.
 */
class ViewRegistry {
  public:
    // Stores the view under the id, replacing an earlier one; `alsoLocked()`
    // runs under the lock right after.
    template <typename AlsoLocked>
    void store(const Uuid& id, GtkWidget* view, AlsoLocked&& alsoLocked) {
        WidgetRef replaced(view);
        std::lock_guard guard(lock_);
        std::swap(views_[id], replaced);
        alsoLocked();
        // `replaced` is released after the lock (declared before the guard).
    }
    void store(const Uuid& id, GtkWidget* view) {
        store(id, view, [] {});
    }

    // Forgets the id's view; `alsoLocked()` runs under the lock right after.
    template <typename AlsoLocked> void erase(const Uuid& id, AlsoLocked&& alsoLocked) {
        WidgetRef removed;
        std::lock_guard guard(lock_);
        if (auto entry = views_.find(id); entry != views_.end()) {
            removed = std::move(entry->second);
            views_.erase(entry);
        }
        alsoLocked();
        // `removed` is released after the lock (declared before the guard).
    }
    void erase(const Uuid& id) {
        erase(id, [] {});
    }

    // `visit(map)` under the lock; its result.
    template <typename Visit> auto visit(Visit&& visit) const {
        std::lock_guard guard(lock_);
        return visit(std::as_const(views_));
    }

    // The registered view (a reference of the caller's own), or none.
    WidgetRef lookup(const Uuid& id) const;
    // Gives the id's view the keyboard focus at once (see focusView) and scrolls
    // its row into view once laid out; nothing when no view is registered.
    void focus(const Uuid& id) const;

  private:
    mutable std::mutex lock_;
    std::map<Uuid, WidgetRef> views_;
};

} // namespace wm
