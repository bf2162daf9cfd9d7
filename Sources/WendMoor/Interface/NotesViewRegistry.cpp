#include "NotesViewRegistry.hpp"

#include "ViewFocus.hpp"

#include <gtkmm/textview.h>

namespace wm {

NotesViewRegistry& NotesViewRegistry::shared() {
    static NotesViewRegistry* instance = new NotesViewRegistry(); // never destroyed
    return *instance;
}

void NotesViewRegistry::registerView(const Uuid& id, Gtk::TextView& view) {
    WidgetRef replaced(GTK_WIDGET(view.gobj()));
    std::lock_guard guard(lock_);
    std::swap(views_[id], replaced);
    // `replaced` is released after the lock (declared before the guard).
}

void NotesViewRegistry::unregister(const Uuid& id) {
    WidgetRef removed;
    std::lock_guard guard(lock_);
    if (auto entry = views_.find(id); entry != views_.end()) {
        removed = std::move(entry->second);
        views_.erase(entry);
    }
}

WidgetRef NotesViewRegistry::lookup(const Uuid& id) const {
    std::lock_guard guard(lock_);
    auto entry = views_.find(id);
    return entry == views_.end() ? WidgetRef() : entry->second;
}

Gtk::TextView* NotesViewRegistry::view(const Uuid& id) const {
    WidgetRef found = lookup(id);
    return found ? Glib::wrap(GTK_TEXT_VIEW(found.get())) : nullptr;
}

void NotesViewRegistry::focus(const Uuid& id) const {
    if (WidgetRef found = lookup(id))
        focusViewLater(std::move(found));
}

} // namespace wm
