/*
 * Implements the store's window interface over a weakly held main window: each call locks that
 * weak reference only for its own length and gets nothing once the window is gone. Cell IDs are
 * turned into widgets through the notes and terminal view registries, chosen by cell type.
 * Keyboard focus counts only while the window is active or is the one visible toplevel. The beep
 * falls back to the default display once the window is gone.
 */
#include "WindowFocusAdapter.hpp"

#include "NotesTextView.hpp"
#include "NotesViewRegistry.hpp"
#include "TerminalViewRegistry.hpp"
#include "ViewFocus.hpp"

#include <gdkmm/display.h>
#include <gtkmm/window.h>

namespace wm {

namespace {

// True when `window` is the one visible toplevel window.
bool onlyVisibleWindow(const Gtk::Window& window) {
    // Counts every visible toplevel: with two visible windows the result is false even when one of
    // them is ours.
    int visible = 0;
    bool ours = false;
    for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
        if (!toplevel->get_visible())
            continue;
        ++visible;
        ours = ours || toplevel == &window;
    }
    return visible == 1 && ours;
}

// True when `ancestor` is `widget` or one of its ancestors.
bool isSelfOrAncestor(const Gtk::Widget* ancestor, Gtk::Widget* widget) {
    // Walks up from the focus widget, so focus on any widget inside a terminal's registered view
    // counts as focus on that view.
    for (; widget; widget = widget->get_parent()) {
        if (widget->gobj() == ancestor->gobj())
            return true;
    }
    return false;
}

} // namespace

WindowFocusAdapter::WindowFocusAdapter(Gtk::Window& window) : window_(GTK_WIDGET(window.gobj())) {}

// The window lives at least as long as the call that asked: only its owner
// can end it, and not while one of these runs.
Gtk::Window* WindowFocusAdapter::window() const {
    WidgetRef held = window_.lock();
    return held ? Glib::wrap(GTK_WINDOW(held.get())) : nullptr;
}

void WindowFocusAdapter::focusCellView(const Uuid& cellID, CellType type) {
    if (type == CellType::notes)
        NotesViewRegistry::shared().focus(cellID);
    else
        TerminalViewRegistry::shared().focus(cellID);
}

Gtk::Widget* WindowFocusAdapter::keyboardFocus() const {
    Gtk::Window* shown = window();
    // An inactive window still reports its focus widget when no other window is visible.
    if (!shown || !(shown->is_active() || onlyVisibleWindow(*shown)))
        return nullptr;
    return shown->get_focus();
}

bool WindowFocusAdapter::cellViewHasKeyboardFocus(const Uuid& cellID, CellType type) {
    Gtk::Widget* focus = keyboardFocus();
    if (!focus)
        return false;
    if (type == CellType::notes) {
        Gtk::TextView* registered = NotesViewRegistry::shared().view(cellID);
        // A notes cell counts only when the focus widget itself is a NotesTextView and is the
        // registered one; unlike terminals, a focused descendant does not count.
        return registered && dynamic_cast<NotesTextView*>(focus) &&
               registered->gobj() == GTK_TEXT_VIEW(focus->gobj());
    }
    Gtk::Widget* registered = TerminalViewRegistry::shared().view(cellID);
    return registered && isSelfOrAncestor(registered, focus);
}

bool WindowFocusAdapter::focusCellViewNow(const Uuid& cellID, CellType type) {
    Gtk::Widget* view = type == CellType::notes
                            ? static_cast<Gtk::Widget*>(NotesViewRegistry::shared().view(cellID))
                            : TerminalViewRegistry::shared().view(cellID);
    Gtk::Window* shown = window();
    // A view that is not in any window, or is in another window, is not focused and gives false.
    if (!shown || !view || view->get_root() != shown)
        return false;
    return focusViewKeepingScroll(*view);
}

void WindowFocusAdapter::beep() {
    if (Gtk::Window* shown = window())
        shown->error_bell();
    else if (auto display = Gdk::Display::get_default())
        display->beep();
}

} // namespace wm
