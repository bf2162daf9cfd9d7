// Small helpers every window test binary needs: GTK set up once per process
// and the X11 id of a shown window.
#pragma once

#include "RequireTool.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

namespace Gtk {
class Widget;
class Window;
} // namespace Gtk

namespace wm::test {

// gtk_init_check and the gtkmm internals, once per process; false when no
// display can be opened.
bool gtkAvailable();

// In a test's SetUp: without a display the test skips (fails in CI), but a
// display that is named in DISPLAY and cannot be opened is a failure, never a
// quiet skip.
#define WM_REQUIRE_DISPLAY(available)                                                              \
    do {                                                                                           \
        if (!(available)) {                                                                        \
            if (std::getenv("DISPLAY"))                                                            \
                FAIL() << "DISPLAY is set but cannot be opened";                                   \
            REQUIRE_TOOL(false, "no display");                                                     \
        }                                                                                          \
    } while (false)

// The X11 id of a shown window in decimal, as xdotool's --window wants it;
// empty when it is not on X11.
std::string xWindowId(Gtk::Window& window);

// Turns the loop until the mapped widget's frame clock has ticked `frames`
// times from now: whatever a show or a layout queues for the next frame has
// been done, and the work it posted has run. False after `timeout`.
bool waitForFrames(Gtk::Widget& widget, int frames = 2,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace wm::test
