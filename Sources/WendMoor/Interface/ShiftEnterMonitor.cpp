/*
 * Hooks each window once so that Shift+Return goes to TerminalKeyForwarder, which sends the
 * focused terminal the CSI u sequence instead of a plain Return.
 */
#include "ShiftEnterMonitor.hpp"

#include "KeyMonitor.hpp"
#include "TerminalKeyForwarder.hpp"

#include <gdk/gdkkeysyms.h>

namespace wm {

void ShiftEnterMonitor::install(Gtk::Window& window) {
    KeyMonitor::installOnce(window, "wm-shift-enter-monitor", handleKey);
}

bool ShiftEnterMonitor::handleKey(Gtk::Window& window, unsigned keyval, Gdk::ModifierType state) {
    // Static, so it is built on the first key press and shared by every window.
    static const ForwardedKey shiftReturn{
        GDK_KEY_Return, Gdk::ModifierType::SHIFT_MASK, {"Escape", "[13;2u"}, "\x1b[13;2u"};
    return TerminalKeyForwarder::forwardPress(window, keyval, state, shiftReturn);
}

} // namespace wm
