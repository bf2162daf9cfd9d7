/*
 * Routes the Edit menu's Copy and Paste to the right widget. target prefers the widget holding
 * keyboard focus when it lies inside a cell view, otherwise it falls back to the view registered
 * for the store's focused cell. copy and paste then pick a notes editor, a terminal ancestor, or
 * any other widget's clipboard action, in that order.
 */
#include "CellClipboard.hpp"

#include "CellView.hpp"
#include "NotesTextView.hpp"
#include "NotesViewRegistry.hpp"
#include "PanelStore.hpp"
#include "TerminalCellHost.hpp"
#include "TerminalViewRegistry.hpp"

#include <gtkmm/window.h>
#include <vte/vte.h>

namespace wm {

namespace {

// The focused cell's view, from the store's record.
Gtk::Widget* focusedCellView(const PanelStore& store) {
    const auto focused = store.focusedCellID.get();
    if (!focused)
        return nullptr;
    // A linear search over every panel's cells. The first cell with the focused id decides which
    // registry is asked.
    for (const auto& row : store.panels.get())
        for (const auto& cell : row->cells.get()) {
            if (cell->id != *focused)
                continue;
            // Every type other than notes is looked up as a terminal.
            if (cell->type == CellType::notes)
                return NotesViewRegistry::shared().view(cell->id);
            return TerminalViewRegistry::shared().view(cell->id);
        }
    return nullptr;
}

// The terminal `widget` is or lies in; null when none.
VteTerminal* terminalOf(Gtk::Widget* widget) {
    // Walks up the parents, so a widget inside a terminal still reaches it.
    for (GtkWidget* at = widget ? widget->gobj() : nullptr; at; at = gtk_widget_get_parent(at))
        if (VTE_IS_TERMINAL(at))
            return VTE_TERMINAL(at);
    return nullptr;
}

// Whether `widget` lies in a cell's view.
bool inCell(Gtk::Widget* widget) {
    // A widget with no C++ wrapper yields null here, and the cast of null fails, so it does not
    // count as a cell.
    for (GtkWidget* at = widget ? widget->gobj() : nullptr; at; at = gtk_widget_get_parent(at))
        if (dynamic_cast<CellView*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(at))))
            return true;
    return false;
}

} // namespace

Gtk::Widget* CellClipboard::target(Gtk::Window* window, const PanelStore& store) {
    Gtk::Widget* focus = window ? window->get_focus() : nullptr;
    // A focus outside any cell, such as a just-used menu or none at all, falls back to the store's
    // focused cell.
    return inCell(focus) ? focus : focusedCellView(store);
}

void CellClipboard::copy(Gtk::Window* window, const PanelStore& store) {
    Gtk::Widget* widget = target(window, store);
    // The notes editor is tried first because it has its own copy. Only then is a terminal
    // ancestor tried, then any other widget.
    if (auto* notes = dynamic_cast<NotesTextView*>(widget)) {
        notes->copySelection();
    } else if (VteTerminal* terminal = terminalOf(widget)) {
        TerminalCellHost::copySelection(terminal);
    } else if (widget) {
        // A text field of the cell (the notes find bar).
        widget->activate_action("clipboard.copy");
    }
}

void CellClipboard::paste(Gtk::Window* window, const PanelStore& store) {
    Gtk::Widget* widget = target(window, store);
    // The notes editor is pasted into by emitting the text view's "paste-clipboard" signal.
    if (auto* notes = dynamic_cast<NotesTextView*>(widget))
        g_signal_emit_by_name(notes->gobj(), "paste-clipboard");
    else if (VteTerminal* terminal = terminalOf(widget))
        vte_terminal_paste_clipboard(terminal);
    else if (widget)
        widget->activate_action("clipboard.paste");
}

} // namespace wm
