// Copy and Paste of the Edit menu (Ctrl+Shift+C, Ctrl+Shift+V): they act on
// the cell that has the keyboard, or, when the keyboard is elsewhere (a menu
// was just used), on the store's focused cell. Main thread only.
#pragma once

namespace Gtk {
class Widget;
class Window;
} // namespace Gtk

namespace wm {

class PanelStore;

class CellClipboard {
  public:
    // Copies the cell's selection (a terminal's or a notes editor's); with
    // nothing selected the clipboard keeps what it holds.
    static void copy(Gtk::Window* window, const PanelStore& store);
    // Pastes the clipboard's text into the cell.
    static void paste(Gtk::Window* window, const PanelStore& store);

  private:
    // The widget the command acts on; null when there is none.
    static Gtk::Widget* target(Gtk::Window* window, const PanelStore& store);
};

} // namespace wm
