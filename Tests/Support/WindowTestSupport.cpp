#include "WindowTestSupport.hpp"

#include "TestSupport.hpp"

#include <gtkmm/init.h>
#include <gtkmm/window.h>

// After the gtkmm headers: Xlib's macros would break them.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace wm::test {

bool gtkAvailable() {
    static const bool available = [] {
        // A display that is there can still refuse a connection for a moment
        // on a loaded machine: with DISPLAY set, keep trying for a while.
        bool opened = gtk_init_check();
        if (!opened && std::getenv("DISPLAY")) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!opened && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (GdkDisplay* display = gdk_display_open(nullptr)) {
                    gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
                    opened = true;
                }
            }
        }
        if (opened)
            Gtk::init_gtkmm_internals();
        return opened;
    }();
    return available;
}

bool waitForFrames(Gtk::Widget& widget, int frames, std::chrono::milliseconds timeout) {
    int ticks = 0;
    guint id = gtk_widget_add_tick_callback(
        widget.gobj(),
        [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &ticks, nullptr);
    const bool ticked = runUntil([&] { return ticks >= frames; }, timeout);
    gtk_widget_remove_tick_callback(widget.gobj(), id);
    runFor(std::chrono::milliseconds(0));
    return ticked;
}

std::string xWindowId(Gtk::Window& window) {
    auto surface = window.get_surface();
    if (!surface || !GDK_IS_X11_SURFACE(surface->gobj()))
        return "";
    return std::to_string(gdk_x11_surface_get_xid(surface->gobj()));
}

} // namespace wm::test
