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
    // The handler belongs to the controller and finds the window through it
    // at each press, so it keeps no window of its own.
    GtkEventController* controller = GTK_EVENT_CONTROLLER(keys->gobj());
    keys->signal_key_pressed().connect(
        [controller, handler](guint keyval, guint, Gdk::ModifierType state) {
            GtkWidget* target = gtk_event_controller_get_widget(controller);
            return GTK_IS_WINDOW(target) && handler(*Glib::wrap(GTK_WINDOW(target)), keyval, state);
        },
        false);
    window.add_controller(keys);
}

} // namespace wm
