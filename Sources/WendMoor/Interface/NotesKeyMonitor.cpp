/*
 * Routes two key presses in a window to the focused notes text view through a shared capture-phase
 * KeyMonitor, keyed by its own tag so it is added once per window.
 */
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
    const auto control = Gdk::ModifierType::CONTROL_MASK;
    const auto command = control | Gdk::ModifierType::SHIFT_MASK;
    const auto modifiers = command | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK;
    // Ctrl and Shift must both be held; Alt or Super as well still count.
    if (keyval == GDK_KEY_BackSpace && (state & command) == command) {
        auto* editor = dynamic_cast<NotesTextView*>(window.get_focus());
        if (!editor)
            return false;
        editor->deleteToLineStart();
        return true;
    }
    // Among Ctrl, Shift, Alt and Super only Ctrl may be held, so Ctrl+Shift+F passes.
    if ((keyval == GDK_KEY_f || keyval == GDK_KEY_F) && (state & modifiers) == control) {
        auto* editor = dynamic_cast<NotesTextView*>(window.get_focus());
        // When requestFind returns false the press is not consumed and goes on to other handlers.
        return editor && editor->requestFind();
    }
    return false;
}

} // namespace wm
