// Giving a cell's view the keyboard focus and scrolling its row into view
// inside the scroll container. Main thread only.
#pragma once

#include "WidgetRef.hpp"

namespace Gtk {
class Widget;
}

namespace wm {

// Space kept above a row scrolled into view, in pixels.
inline constexpr double kRowScrollMargin = 12.0;

// On a later turn of the main loop, when the view is still there: focuses
// it when it is in a window, then scrolls its row into view.
void focusViewLater(const WidgetRef& view);

// Scrolls the nearest enclosing CmdNSScrollView the least distance that shows
// the view's row with the margin above it. False when no CmdNSScrollView
// encloses the view or the row has no layout yet.
bool scrollRowToVisible(Gtk::Widget& view);

} // namespace wm
