// Process-wide map from a terminal cell's id to its terminal view and, when
// the cell runs in tmux, its session name.
#pragma once

#include "Uuid.hpp"
#include "ViewRegistry.hpp"

#include <map>
#include <optional>
#include <string>

namespace Gtk {
class Widget;
}

namespace wm {

/*
 * One lock, the view map's (see ViewRegistry): it guards the session map too,
 * which is touched only inside the view map's locked callbacks. Views are
 * held strongly (a reference on the widget) from registration until
 * unregister.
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
    // Gives the id's view the keyboard focus at once (see focusView) and scrolls
    // its row into view once laid out; nothing when no view is registered.
    void focus(const Uuid& id) const;

  private:
    TerminalViewRegistry() = default;

    ViewRegistry views_;
    std::map<Uuid, std::string> tmuxSessions_; // under views_'s lock
};

} // namespace wm
