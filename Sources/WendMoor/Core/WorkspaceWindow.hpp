// What the store needs of the window. The interface layer implements it;
// tests use a fake.
#pragma once

#include "CellModel.hpp"
#include "Uuid.hpp"

namespace wm {

class WorkspaceWindow {
  public:
    virtual ~WorkspaceWindow() = default;
    // Gives the cell's view the keyboard focus at once (keys typed next reach
    // it) and scrolls its row into view once laid out. No view registered:
    // nothing.
    virtual void focusCellView(const Uuid& cellID, CellType type) = 0;
    // True when the active window's keyboard focus is inside the cell's view.
    virtual bool cellViewHasKeyboardFocus(const Uuid& cellID, CellType type) = 0;
    // The system beep.
    virtual void beep() = 0;
};

} // namespace wm
