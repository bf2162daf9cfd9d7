#include "ShiftEnterMonitor.hpp"

#include "TerminalKeyForwarder.hpp"

#include <gdk/gdkkeysyms.h>

namespace wm {

void ShiftEnterMonitor::install(Gtk::Window& window) {
    TerminalKeyForwarder::installOnce(window, "wm-shift-enter-monitor", handleKey);
}

bool ShiftEnterMonitor::handleKey(Gtk::Window& window, unsigned keyval, Gdk::ModifierType state) {
    if (keyval != GDK_KEY_Return)
        return false;
    if (TerminalKeyForwarder::examinedModifiers(state) != Gdk::ModifierType::SHIFT_MASK)
        return false;
    VteTerminal* terminal = TerminalKeyForwarder::focusedTerminal(window);
    if (!terminal)
        return false;
    TerminalKeyForwarder::forward(terminal, {{"Escape", "[13;2u"}, "\x1b[13;2u"});
    return true;
}

} // namespace wm
