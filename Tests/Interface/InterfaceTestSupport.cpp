/*
 * Implements the window-test helpers: a display flag the test main sets, xdotool calls through
 * commandOutput, and waits on GTK state through runUntil. presentWindow shows a window and, when
 * xdotool exists, moves and raises it by its X id. pointAt and focusWindow drive the pointer or
 * focus through xdotool, then wait until GTK itself reports the result.
 */
#include "InterfaceTestSupport.hpp"

#include <glib.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/native.h>
#include <unistd.h>

#include <cmath>

namespace wm::test {

namespace {

// Stays false unless setHasDisplay(true) is called, so window tests skip by default.
bool displayOpen = false;
constexpr const char* kXdotool = "/usr/bin/xdotool";

} // namespace

bool hasDisplay() {
    return displayOpen;
}
void setHasDisplay(bool value) {
    displayOpen = value;
}

bool xdotoolAvailable() {
    return access(kXdotool, X_OK) == 0;
}

bool xdotool(const std::vector<std::string>& arguments) {
    return commandOutput(kXdotool, arguments).has_value();
}

bool presentWindow(Gtk::Window& window, int width, int height) {
    window.set_decorated(false);
    window.set_default_size(width, height);
    window.present();
    // Waits for the requested size as well as mapping, since a mapped window may not be allocated
    // yet; false on timeout.
    bool shown = runUntil([&] {
        return window.get_mapped() && window.get_width() == width && window.get_height() == height;
    });
    // Away from the top-left corner, where the windows of tests running in
    // parallel appear, and above them.
    if (shown && xdotoolAvailable()) {
        std::string id = xWindowId(window);
        xdotool({"windowmove", "--sync", id, "1000", "420"});
        xdotool({"windowraise", id});
    }
    return shown;
}

bool pointAt(Gtk::Window& window, Gtk::Widget& widget, double x, double y) {
    double wx = 0, wy = 0;
    if (!widget.translate_coordinates(window, x, y, wx, wy))
        return false;
    auto motion = Gtk::EventControllerMotion::create();
    // Capture phase lets the window's controller see motion before any child widget handles it.
    motion->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    std::optional<std::pair<double, double>> seen;
    motion->signal_motion().connect([&](double mx, double my) { seen = {mx, my}; });
    motion->signal_enter().connect([&](double mx, double my) { seen = {mx, my}; });
    window.add_controller(motion);
    // xdotool takes whole pixels: (10.4, 5.6) becomes (10, 6), and the wait compares the reported
    // position rounded the same way.
    int ix = static_cast<int>(std::lround(wx)), iy = static_cast<int>(std::lround(wy));
    // A move away first, so the move back is always reported.
    xdotool({"mousemove", "--window", xWindowId(window), std::to_string(ix + 1),
             std::to_string(iy + 1)});
    bool ok = xdotool({"mousemove", "--window", xWindowId(window), std::to_string(ix),
                       std::to_string(iy)}) &&
              runUntil([&] {
                  return seen && std::lround(seen->first) == ix && std::lround(seen->second) == iy;
              });
    // The handlers capture `seen` by reference, so the controller must go before this frame
    // returns.
    window.remove_controller(motion);
    return ok;
}

bool focusWindow(Gtk::Window& window) {
    xdotool({"windowfocus", "--sync", xWindowId(window)});
    // Even with --sync, GTK learns of the focus through its main loop, hence the wait.
    return runUntil([&] { return window.is_active(); });
}

} // namespace wm::test
