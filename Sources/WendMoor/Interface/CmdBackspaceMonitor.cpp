#include "CmdBackspaceMonitor.hpp"

#include "TerminalKeyForwarder.hpp"

#include <gdk/gdkkeysyms.h>

namespace wm {

void CmdBackspaceMonitor::install(Gtk::Window& window) {
    TerminalKeyForwarder::installOnce(window, "wm-cmd-backspace-monitor", handleKey);
}

bool CmdBackspaceMonitor::handleKey(Gtk::Window& window, unsigned keyval,
                                    Gdk::ModifierType state) {
    if (keyval != GDK_KEY_BackSpace)
        return false;
    if (TerminalKeyForwarder::examinedModifiers(state) !=
        (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK))
        return false;
    VteTerminal* terminal = TerminalKeyForwarder::focusedTerminal(window);
    if (!terminal)
        return false;
    TerminalKeyForwarder::forward(terminal, {{"C-u"}, "\x15"});
    return true;
}

} // namespace wm
