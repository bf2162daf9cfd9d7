// The store's view of the main window: focusing a cell's view, asking which
// cell holds the keyboard focus, and the beep.
#pragma once

#include "WidgetRef.hpp"
#include "WorkspaceWindow.hpp"

namespace Gtk {
class Widget;
class Window;
} // namespace Gtk

namespace wm {

class WindowFocusAdapter : public WorkspaceWindow {
  public:
    // The window must be the one that shows the rows; it may go first (it
    // is held weakly).
    explicit WindowFocusAdapter(Gtk::Window& window);
    WindowFocusAdapter(const WindowFocusAdapter&) = delete;
    WindowFocusAdapter& operator=(const WindowFocusAdapter&) = delete;

    void focusCellView(const Uuid& cellID, CellType type) override;
    bool cellViewHasKeyboardFocus(const Uuid& cellID, CellType type) override;
    void beep() override;

    // Gives the cell's view the keyboard focus now, when it is in this window,
    // leaving the rows scrolled as they were; false when it is not.
    bool focusCellViewNow(const Uuid& cellID, CellType type);

  private:
    // The window, for the length of one call; null once it is gone.
    Gtk::Window* window() const;
    // The window's focus widget when the window is active or is the only
    // visible window; null otherwise.
    Gtk::Widget* keyboardFocus() const;

    WeakWidgetRef window_;
};

} // namespace wm
