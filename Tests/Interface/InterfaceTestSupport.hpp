// Helpers for the window tests: the display, real windows on it, xdotool,
// and tmux output from the test's private server.
#pragma once

#include "TestSupport.hpp"
#include "WindowTestSupport.hpp"

#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

namespace wm::test {

// True when GTK could open the display (set up by the test main).
bool hasDisplay();
void setHasDisplay(bool value);

// xdotool with the arguments; true when it exited 0.
bool xdotool(const std::vector<std::string>& arguments);
bool xdotoolAvailable();

// Shows the window undecorated at the given size and waits until it is
// mapped and allocated; false when that does not happen in time.
bool presentWindow(Gtk::Window& window, int width, int height);

// Moves the pointer to (x, y) in `widget`'s coordinates and waits until the
// widget's window reports the pointer there.
bool pointAt(Gtk::Window& window, Gtk::Widget& widget, double x, double y);

// Gives the window the X keyboard focus and waits until GTK knows it.
bool focusWindow(Gtk::Window& window);

} // namespace wm::test
