// Small helpers every window test binary needs: GTK set up once per process
// and the X11 id of a shown window.
#pragma once

#include <string>

namespace Gtk {
class Window;
}

namespace wm::test {

// gtk_init_check and the gtkmm internals, once per process; false when no
// display can be opened.
bool gtkAvailable();

// The X11 id of a shown window in decimal, as xdotool's --window wants it;
// empty when it is not on X11.
std::string xWindowId(Gtk::Window& window);

} // namespace wm::test
