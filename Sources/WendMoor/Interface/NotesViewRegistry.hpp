// Process-wide map from a notes cell's id to its text view.
#pragma once

#include "Uuid.hpp"
#include "WidgetRef.hpp"

#include <map>
#include <mutex>

namespace Gtk {
class TextView;
}

namespace wm {

/*
 * The lock guards the map and is held only for the map operations: no GTK
 * call is made and no other lock is taken while it is held. Views are held
 * strongly from registration until unregister.
 */
class NotesViewRegistry {
public:
    static NotesViewRegistry& shared();

    // Stores the text view under the id, replacing an earlier one.
    void registerView(const Uuid& id, Gtk::TextView& view);
    // Forgets the id's view.
    void unregister(const Uuid& id);
    // The registered text view, or null.
    Gtk::TextView* view(const Uuid& id) const;
    // Focuses the id's view on a later main-loop turn and scrolls its row into
    // view; nothing when no view is registered.
    void focus(const Uuid& id) const;

private:
    NotesViewRegistry() = default;
    WidgetRef lookup(const Uuid& id) const;

    mutable std::mutex lock_;
    std::map<Uuid, WidgetRef> views_;
};

} // namespace wm
