// Process-wide map from a terminal cell's id to its terminal view and, when
// the cell runs in tmux, its session name.
#pragma once

#include "Uuid.hpp"
#include "WidgetRef.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Gtk {
class Widget;
}

namespace wm {

/*
 * The lock guards both maps and is held only for the map operations: no GTK
 * call is made and no other lock is taken while it is held. Views are held
 * strongly (a reference on the widget) from registration until unregister.
 */
class TerminalViewRegistry {
public:
    static TerminalViewRegistry& shared();

    // Stores the view under the id, replacing an earlier one; a session name,
    // when given, replaces the recorded one, else the recorded one stays.
    void registerView(const Uuid& id, Gtk::Widget& view,
                      const std::optional<std::string>& tmuxSession = std::nullopt);
    // Forgets the id's view and session.
    void unregister(const Uuid& id);
    // The session of the cell whose registered view is this very widget.
    std::optional<std::string> tmuxSession(const Gtk::Widget* view) const;
    // The registered view, or null.
    Gtk::Widget* view(const Uuid& id) const;
    // Focuses the id's view on a later main-loop turn and scrolls its row into
    // view; nothing when no view is registered.
    void focus(const Uuid& id) const;

private:
    TerminalViewRegistry() = default;
    WidgetRef lookup(const Uuid& id) const;

    mutable std::mutex lock_;
    std::map<Uuid, WidgetRef> views_;
    std::map<Uuid, std::string> tmuxSessions_;
};

} // namespace wm
