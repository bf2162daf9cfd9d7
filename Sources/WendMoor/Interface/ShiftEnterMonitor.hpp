// Shift+Return in a terminal cell reaches the shell as ESC "[13;2u" (the
// CSI u form of Shift+Return) instead of a plain Return.
#pragma once

#include <gdkmm/enums.h>

namespace Gtk {
class Window;
}

namespace wm {

class ShiftEnterMonitor {
  public:
    // Adds the capture-phase key handler to `window`; once per window.
    static void install(Gtk::Window& window);
    // The handler: forwards Shift+Return (Alt not examined; Control or Super
    // held: not ours) to the focused terminal view and consumes it; true when
    // consumed.
    static bool handleKey(Gtk::Window& window, unsigned keyval, Gdk::ModifierType state);
};

} // namespace wm
