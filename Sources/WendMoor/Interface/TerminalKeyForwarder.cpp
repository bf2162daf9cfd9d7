/*
 * Delivers a matched key press to the terminal view that has the window's focus. forwardPress
 * first filters by key and modifiers, then finds the view by walking up from the focus widget to
 * the nearest VTE terminal. It sends the key through tmux send-keys when the registry knows the
 * view's session, else writes its bytes to the view.
 */
#include "TerminalKeyForwarder.hpp"

#include "TerminalViewRegistry.hpp"
#include "TmuxManager.hpp"

#include <gtkmm/window.h>
#include <vte/vte.h>

namespace wm {

namespace {

VteTerminal* focusedTerminal(Gtk::Window& window) {
    for (Gtk::Widget* widget = window.get_focus(); widget; widget = widget->get_parent()) {
        if (VTE_IS_TERMINAL(widget->gobj()))
            return VTE_TERMINAL(widget->gobj());
    }
    return nullptr;
}

// sendKeys starts its child and returns at once: no thread of our own.
void forward(VteTerminal* terminal, const ForwardedKey& key) {
    auto session = TerminalViewRegistry::shared().tmuxSession(Glib::wrap(GTK_WIDGET(terminal)));
    if (session)
        TmuxManager::sendKeys(*session, key.tmuxKeys);
    else
        vte_terminal_feed_child(terminal, key.bytes.data(), static_cast<gssize>(key.bytes.size()));
}

} // namespace

bool TerminalKeyForwarder::forwardPress(Gtk::Window& window, unsigned keyval,
                                        Gdk::ModifierType state, const ForwardedKey& key) {
    // Only Shift, Control and Super are compared, and they must match exactly: Ctrl+Shift does not
    // match a Control-only key, while Caps Lock or Alt never stop a match.
    auto examined = state & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                             Gdk::ModifierType::SUPER_MASK);
    if (keyval != key.keyval || examined != key.modifiers)
        return false;
    VteTerminal* terminal = focusedTerminal(window);
    // With no terminal in focus the press is not consumed.
    if (!terminal)
        return false;
    forward(terminal, key);
    return true;
}

} // namespace wm
