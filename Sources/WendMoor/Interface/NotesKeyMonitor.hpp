// Ctrl+Shift+BackSpace inside a notes editor: deletes back to the start of
// the caret's display line (see NotesTextView::deleteToLineStart). A
// capture-phase key watch on the window; other keys, and the key anywhere but
// in a focused NotesTextView, pass unchanged.
#pragma once

#include <gdkmm/enums.h>

namespace Gtk {
class Window;
}

namespace wm {

class NotesKeyMonitor {
  public:
    // Installs the watch on `window` once; later calls for the same window do
    // nothing. The watch lives as long as the window.
    static void install(Gtk::Window& window);
    static bool isInstalled(Gtk::Window& window);

    // The watch's decision for one key press in `window`: true when the key
    // was Ctrl+Shift+BackSpace in a focused notes editor (it is then
    // consumed, whether or not anything was deleted).
    static bool handleKey(Gtk::Window& window, guint keyval, Gdk::ModifierType state);
};

} // namespace wm
