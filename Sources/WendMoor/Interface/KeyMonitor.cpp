#include "KeyMonitor.hpp"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

namespace wm {

bool KeyMonitor::isInstalled(Gtk::Window& window, const char* tag) {
    return g_object_get_data(G_OBJECT(window.gobj()), tag) != nullptr;
}

void KeyMonitor::installOnce(Gtk::Window& window, const char* tag, Handler handler) {
    if (isInstalled(window, tag))
        return;
    g_object_set_data(G_OBJECT(window.gobj()), tag, GINT_TO_POINTER(1));
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    Gtk::Window* target = &window; // the controller dies with the window
    keys->signal_key_pressed().connect(
        [target, handler](guint keyval, guint, Gdk::ModifierType state) {
            return handler(*target, keyval, state);
        },
        false);
    window.add_controller(keys);
}

} // namespace wm
