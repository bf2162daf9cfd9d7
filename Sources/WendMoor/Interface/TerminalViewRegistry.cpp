/*
 * Backs the process-wide registry. The session map is changed and read only inside the view map's
 * callbacks, so both maps stay in step under its one lock.
 */
#include "TerminalViewRegistry.hpp"

#include <gtkmm/widget.h>

namespace wm {

TerminalViewRegistry& TerminalViewRegistry::shared() {
    static TerminalViewRegistry* instance = new TerminalViewRegistry(); // never destroyed
    return *instance;
}

void TerminalViewRegistry::registerView(const Uuid& id, Gtk::Widget& view,
                                        const std::optional<std::string>& tmuxSession) {
    // The session is recorded in the same locked step as the view; with no name given, the old
    // entry stays.
    views_.store(id, view.gobj(), [&] {
        if (tmuxSession)
            tmuxSessions_[id] = *tmuxSession;
    });
}

void TerminalViewRegistry::unregister(const Uuid& id) {
    views_.erase(id, [&] { tmuxSessions_.erase(id); });
}

std::optional<std::string> TerminalViewRegistry::tmuxSession(const Gtk::Widget* view) const {
    if (!view)
        return std::nullopt;
    const GtkWidget* target = view->gobj();
    return views_.visit([&](const std::map<Uuid, WidgetRef>& views) -> std::optional<std::string> {
        // A linear scan by widget pointer: the first id whose registered view is this widget
        // decides, even when it has no session.
        for (const auto& [id, registered] : views) {
            if (registered.get() != target)
                continue;
            auto session = tmuxSessions_.find(id);
            if (session == tmuxSessions_.end())
                return std::nullopt;
            return session->second;
        }
        return std::nullopt;
    });
}

Gtk::Widget* TerminalViewRegistry::view(const Uuid& id) const {
    WidgetRef found = views_.lookup(id);
    // Wraps the raw widget for gtkmm; null when the id has no view.
    return found ? Glib::wrap(found.get()) : nullptr;
}

void TerminalViewRegistry::focus(const Uuid& id) const {
    views_.focus(id);
}

} // namespace wm
