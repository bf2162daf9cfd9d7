#include "NotesKeyMonitor.hpp"

#include "NotesTextView.hpp"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

namespace wm {

namespace {

constexpr const char* kInstalledKey = "wm-notes-key-monitor";

} // namespace

bool NotesKeyMonitor::isInstalled(Gtk::Window& window) {
    return g_object_get_data(G_OBJECT(window.gobj()), kInstalledKey) != nullptr;
}

void NotesKeyMonitor::install(Gtk::Window& window) {
    if (isInstalled(window))
        return;
    auto controller = Gtk::EventControllerKey::create();
    controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    Gtk::Window* target = &window; // the controller dies with the window
    controller->signal_key_pressed().connect(
        [target](guint keyval, guint, Gdk::ModifierType state) {
            return handleKey(*target, keyval, state);
        },
        false);
    window.add_controller(controller);
    g_object_set_data(G_OBJECT(window.gobj()), kInstalledKey, GINT_TO_POINTER(1));
}

bool NotesKeyMonitor::handleKey(Gtk::Window& window, guint keyval, Gdk::ModifierType state) {
    if (keyval != GDK_KEY_BackSpace)
        return false;
    const auto command = Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK;
    if ((state & command) != command)
        return false;
    auto* editor = dynamic_cast<NotesTextView*>(window.get_focus());
    if (!editor)
        return false;
    editor->deleteToLineStart();
    return true;
}

} // namespace wm
