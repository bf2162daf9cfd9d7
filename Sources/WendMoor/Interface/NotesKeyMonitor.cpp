#include "NotesKeyMonitor.hpp"

#include "KeyMonitor.hpp"
#include "NotesTextView.hpp"

#include <gtkmm/window.h>

namespace wm {

namespace {

constexpr const char* kInstalledKey = "wm-notes-key-monitor";

} // namespace

bool NotesKeyMonitor::isInstalled(Gtk::Window& window) {
    return KeyMonitor::isInstalled(window, kInstalledKey);
}

void NotesKeyMonitor::install(Gtk::Window& window) {
    KeyMonitor::installOnce(window, kInstalledKey, handleKey);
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
