// Process-wide map from a notes cell's id to its text view.
#pragma once

#include "Uuid.hpp"
#include "ViewRegistry.hpp"

namespace Gtk {
class TextView;
}

namespace wm {

// One lock (the map's): see ViewRegistry. Views are held strongly from
// registration until unregister.
class NotesViewRegistry {
  public:
    static NotesViewRegistry& shared();

    // Stores the text view under the id, replacing an earlier one.
    void registerView(const Uuid& id, Gtk::TextView& view);
    // Forgets the id's view.
    void unregister(const Uuid& id);
    // The registered text view, or null.
    Gtk::TextView* view(const Uuid& id) const;
    // Gives the id's view the keyboard focus at once (see focusView) and scrolls
    // its row into view once laid out; nothing when no view is registered.
    void focus(const Uuid& id) const;

  private:
    NotesViewRegistry() = default;

    ViewRegistry views_;
};

} // namespace wm
