// Helpers for the window tests: the display, real windows on it, xdotool,
// and tmux output from the test's private server.
#pragma once

#include "TestSupport.hpp"

#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

namespace wm::test {

// True when GTK could open the display (set up by the test main).
bool hasDisplay();
void setHasDisplay(bool value);

// Runs a program (absolute path) and returns its standard output; nullopt
// when it could not run or exited non-zero.
std::optional<std::string> commandOutput(const std::string& path,
                                         const std::vector<std::string>& arguments);

// xdotool with the arguments; true when it exited 0.
bool xdotool(const std::vector<std::string>& arguments);
bool xdotoolAvailable();

// tmux's standard output against the private server, trimmed of the final
// line feed.
std::optional<std::string> tmuxOutput(const std::vector<std::string>& arguments);

// Shows the window undecorated at the given size and waits until it is
// mapped and allocated; false when that does not happen in time.
bool presentWindow(Gtk::Window& window, int width, int height);

// The X11 id of a shown window, as xdotool's --window wants it.
std::string xWindowId(Gtk::Window& window);

// Moves the pointer to (x, y) in `widget`'s coordinates and waits until the
// widget's window reports the pointer there.
bool pointAt(Gtk::Window& window, Gtk::Widget& widget, double x, double y);

// Gives the window the X keyboard focus and waits until GTK knows it.
bool focusWindow(Gtk::Window& window);

} // namespace wm::test
