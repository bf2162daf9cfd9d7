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

// Gives the view the keyboard focus at once when it is in a window (a view
// not yet in one is tried once more on the next turn of the main loop), then
// scrolls its row into view once the rows have been laid out. Deferred work
// holds the view weakly.
void focusView(WidgetRef view);

// Gives the view the keyboard focus at once and leaves the rows scrolled as
// they were; false when it is in no window or cannot take the focus.
bool focusViewKeepingScroll(Gtk::Widget& view);

// Scrolls the nearest enclosing CmdNSScrollView the least distance that shows
// the view's row with the margin above it. False when no CmdNSScrollView
// encloses the view or the row has no layout yet.
bool scrollRowToVisible(Gtk::Widget& view);

} // namespace wm
