// The keys of a notes editor that GTK's text view lacks: Ctrl+Shift+BackSpace
// deletes back to the start of the caret's display line (see
// NotesTextView::deleteToLineStart) and Ctrl+F opens the editor's find bar.
// A capture-phase key watch on the window; other keys, and these keys
// anywhere but in a focused NotesTextView, pass unchanged (Ctrl+F in a
// terminal reaches the shell).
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
    // consumed, whether or not anything was deleted), or Ctrl+F there that
    // opened the find bar.
    static bool handleKey(Gtk::Window& window, guint keyval, Gdk::ModifierType state);
};

} // namespace wm
