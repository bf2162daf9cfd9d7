#include "WindowTestSupport.hpp"

#include <gtkmm/init.h>
#include <gtkmm/window.h>

// After the gtkmm headers: Xlib's macros would break them.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace wm::test {

bool gtkAvailable() {
    static const bool available = [] {
        if (!gtk_init_check())
            return false;
        Gtk::init_gtkmm_internals();
        return true;
    }();
    return available;
}

std::string xWindowId(Gtk::Window& window) {
    auto surface = window.get_surface();
    if (!surface || !GDK_IS_X11_SURFACE(surface->gobj()))
        return "";
    return std::to_string(gdk_x11_surface_get_xid(surface->gobj()));
}

} // namespace wm::test
