// A capture-phase key watch on a window, added at most once per window: what
// the notes and terminal key monitors share.
#pragma once

#include <gdkmm/enums.h>

namespace Gtk {
class Window;
}

namespace wm {

class KeyMonitor {
  public:
    // The watch's decision for one key press; true consumes the press.
    using Handler = bool (*)(Gtk::Window&, unsigned, Gdk::ModifierType);

    // Adds a capture-phase key handler to `window` once per window (`tag`
    // marks it); later calls with the same tag do nothing. The handler lives
    // as long as the window.
    static void installOnce(Gtk::Window& window, const char* tag, Handler handler);
    // Whether a handler with `tag` has been added to `window`.
    static bool isInstalled(Gtk::Window& window, const char* tag);
};

} // namespace wm
