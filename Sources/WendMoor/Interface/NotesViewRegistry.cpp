/*
 * Keeps a single, never-destroyed registry mapping each notes cell's id to its text view; views
 * are stored in ViewRegistry as GTK widgets and wrapped back into text views on lookup.
 */
#include "NotesViewRegistry.hpp"

#include <gtkmm/textview.h>

namespace wm {

NotesViewRegistry& NotesViewRegistry::shared() {
    static NotesViewRegistry* instance = new NotesViewRegistry(); // never destroyed
    return *instance;
}

void NotesViewRegistry::registerView(const Uuid& id, Gtk::TextView& view) {
    views_.store(id, GTK_WIDGET(view.gobj()));
}

void NotesViewRegistry::unregister(const Uuid& id) {
    views_.erase(id);
}

Gtk::TextView* NotesViewRegistry::view(const Uuid& id) const {
    WidgetRef found = views_.lookup(id);
    // Only registerView stores entries, so a found widget is a text view; an unknown or
    // unregistered id gives null.
    return found ? Glib::wrap(GTK_TEXT_VIEW(found.get())) : nullptr;
}

void NotesViewRegistry::focus(const Uuid& id) const {
    views_.focus(id);
}

} // namespace wm
