// Ctrl+Shift+BackSpace in a terminal cell deletes to the start of the line:
// it reaches the shell as Control-U.
#pragma once

#include <gdkmm/enums.h>

namespace Gtk {
class Window;
}

namespace wm {

class CmdBackspaceMonitor {
  public:
    // Adds the capture-phase key handler to `window`; once per window.
    static void install(Gtk::Window& window);
    // The handler: forwards Ctrl+Shift+BackSpace (Alt not examined; Super
    // held: not ours) to the focused terminal view and consumes it; true when
    // consumed.
    static bool handleKey(Gtk::Window& window, unsigned keyval, Gdk::ModifierType state);
};

} // namespace wm
