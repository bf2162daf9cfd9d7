#include "TerminalViewRegistry.hpp"

#include "ViewFocus.hpp"

#include <gtkmm/widget.h>

namespace wm {

TerminalViewRegistry& TerminalViewRegistry::shared() {
    static TerminalViewRegistry* instance = new TerminalViewRegistry(); // never destroyed
    return *instance;
}

void TerminalViewRegistry::registerView(const Uuid& id, Gtk::Widget& view,
                                        const std::optional<std::string>& tmuxSession) {
    WidgetRef replaced(view.gobj());
    std::lock_guard guard(lock_);
    std::swap(views_[id], replaced);
    if (tmuxSession)
        tmuxSessions_[id] = *tmuxSession;
    // `replaced` is released after the lock (declared before the guard).
}

void TerminalViewRegistry::unregister(const Uuid& id) {
    WidgetRef removed;
    std::lock_guard guard(lock_);
    if (auto entry = views_.find(id); entry != views_.end()) {
        removed = std::move(entry->second);
        views_.erase(entry);
    }
    tmuxSessions_.erase(id);
}

std::optional<std::string> TerminalViewRegistry::tmuxSession(const Gtk::Widget* view) const {
    if (!view)
        return std::nullopt;
    const GtkWidget* target = view->gobj();
    std::lock_guard guard(lock_);
    for (const auto& [id, registered] : views_) {
        if (registered.get() != target)
            continue;
        auto session = tmuxSessions_.find(id);
        if (session == tmuxSessions_.end())
            return std::nullopt;
        return session->second;
    }
    return std::nullopt;
}

WidgetRef TerminalViewRegistry::lookup(const Uuid& id) const {
    std::lock_guard guard(lock_);
    auto entry = views_.find(id);
    return entry == views_.end() ? WidgetRef() : entry->second;
}

Gtk::Widget* TerminalViewRegistry::view(const Uuid& id) const {
    WidgetRef found = lookup(id);
    return found ? Glib::wrap(found.get()) : nullptr;
}

void TerminalViewRegistry::focus(const Uuid& id) const {
    if (WidgetRef found = lookup(id))
        focusViewLater(std::move(found));
}

} // namespace wm
