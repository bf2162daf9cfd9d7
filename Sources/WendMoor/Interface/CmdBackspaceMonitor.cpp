/*
 * Adds a window-wide capture-phase key handler that sends Ctrl+Shift+BackSpace to the focused
 * terminal as Control-U, leaving matching and delivery to TerminalKeyForwarder.
 */
#include "CmdBackspaceMonitor.hpp"

#include "KeyMonitor.hpp"
#include "TerminalKeyForwarder.hpp"

#include <gdk/gdkkeysyms.h>

namespace wm {

void CmdBackspaceMonitor::install(Gtk::Window& window) {
    KeyMonitor::installOnce(window, "wm-cmd-backspace-monitor", handleKey);
}

bool CmdBackspaceMonitor::handleKey(Gtk::Window& window, unsigned keyval, Gdk::ModifierType state) {
    // Static, so it is built on the first press and shared by the handler of every window.
    static const ForwardedKey deleteLine{GDK_KEY_BackSpace,
                                         Gdk::ModifierType::CONTROL_MASK |
                                             Gdk::ModifierType::SHIFT_MASK,
                                         {"C-u"},
                                         "\x15"};
    return TerminalKeyForwarder::forwardPress(window, keyval, state, deleteLine);
}

} // namespace wm
