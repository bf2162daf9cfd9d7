/*
 * Puts a search field over a notes text view, feeds what is typed to a NotesSearch, and turns each
 * answer into a selection scrolled into view. The view is held weakly and looked up through text()
 * at each use, so each path returns quietly once it is gone. Typing searches forward from the
 * selection's start; Enter and Ctrl+G step on from its end, or back from its start with Shift. A
 * newer search replaces one under way, and the "wm-not-found" class on the field marks a search
 * that found nothing.
 */
#include "NotesFindBar.hpp"

#include "NotesTextView.hpp"
#include "Theme.hpp"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/searchentry.h>

namespace wm {

namespace {

// The bar's style sheet, added to the display once: the editor's colours.
void addStyleOnce() {
    // `added` stays false when Theme::addDisplayStyle reports failure, so the next bar built tries
    // again; once it is true, later bars share the one sheet.
    static bool added = false;
    if (added)
        return;
    const std::string text = Theme::text.css();
    added = Theme::addDisplayStyle(
        std::string("box.wm-notes-find { background-color: ") + NotesColors::background +
        "; border: 1px solid " + Theme::border.css() +
        "; border-top: none; border-right: none; border-radius: 0 0 0 6px; padding: 4px; }\n"
        "box.wm-notes-find entry { background-color: " +
        NotesColors::background + "; color: " + text + "; caret-color: " + text +
        "; box-shadow: none; border: 1px solid " + Theme::border.css() + "; }\n" +
        "box.wm-notes-find entry text selection { background-color: " + NotesColors::selection +
        "; color: " + text + "; }\n" +
        "box.wm-notes-find entry.wm-not-found { color: " + Theme::textSecondary.css() + "; }\n");
}

} // namespace

NotesFindBar::NotesFindBar(NotesTextView& text)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), text_(GTK_WIDGET(text.gobj())),
      field_(Gtk::make_managed<Gtk::SearchEntry>()), search_(text) {
    addStyleOnce();
    add_css_class("wm-notes-find");
    set_halign(Gtk::Align::END);
    set_valign(Gtk::Align::START);
    set_visible(false);
    field_->set_width_chars(24);
    append(*field_);
    field_->signal_changed().connect([this] { findAsTyped(); });
    auto keys = Gtk::EventControllerKey::create();
    // In the capture phase the bar sees Escape, Enter and Ctrl+G before the search entry can act
    // on them itself.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) { return onKey(keyval, state); },
        false);
    add_controller(keys);
}

NotesTextView* NotesFindBar::text() const {
    // The lock holds the view only for this call; it is null once the view is destroyed.
    WidgetRef held = text_.lock();
    return held ? dynamic_cast<NotesTextView*>(Glib::wrap(held.get())) : nullptr;
}

void NotesFindBar::open() {
    set_visible(true);
    field_->grab_focus();
    // Selecting from 0 to -1 takes the field's whole text, so a reopened bar keeps the last query
    // ready to be typed over.
    field_->select_region(0, -1);
}

void NotesFindBar::close() {
    // Cancelling first keeps a pending step from selecting text or marking the field after the bar
    // is hidden.
    search_.cancel();
    set_visible(false);
    showFound(true);
    if (NotesTextView* view = text())
        view->grab_focus();
}

bool NotesFindBar::isOpen() const {
    return get_visible();
}

// Escape, Enter and Ctrl+G in the field; everything else is typing.
bool NotesFindBar::onKey(guint keyval, Gdk::ModifierType state) {
    // Each mask is tested on its own, so Alt or another extra modifier does not stop Enter from
    // finding.
    const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
    const bool control =
        (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
    switch (keyval) {
    case GDK_KEY_Escape:
        close();
        return true;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        findNext(shift);
        return true;
    case GDK_KEY_g:
    case GDK_KEY_G:
        // Plain g, without Ctrl, is left to the field as typing.
        if (!control)
            return false;
        findNext(shift);
        return true;
    default:
        return false;
    }
}

// Searches from the start of the selection, so a match that grows with the
// typing stays where it is.
void NotesFindBar::findAsTyped() {
    const Glib::ustring query = field_->get_text();
    NotesTextView* view = text();
    if (query.empty() || !view) {
        search_.cancel();
        return showFound(true);
    }
    Gtk::TextIter from, end;
    // With no selection both bounds sit at the caret. After a match at offsets 10 to 12, typing
    // one more character searches again from 10, so a longer match there stays put.
    view->get_buffer()->get_selection_bounds(from, end);
    search_.findForward(query, from.get_offset(), [this](auto match) { showMatch(match); });
}

void NotesFindBar::findNext(bool backward) {
    const Glib::ustring query = field_->get_text();
    NotesTextView* view = text();
    if (query.empty() || !view)
        return;
    Gtk::TextIter selStart, selEnd;
    // Forward starts at the selection's end, so the match now selected is skipped; backward ends
    // at its start.
    view->get_buffer()->get_selection_bounds(selStart, selEnd);
    auto show = [this](auto match) { showMatch(match); };
    if (backward)
        search_.findBackward(query, selStart.get_offset(), show);
    else
        search_.findForward(query, selEnd.get_offset(), show);
}

// Selects the match and scrolls it into view.
void NotesFindBar::showMatch(const std::optional<NotesSearch::Match>& match) {
    showFound(match.has_value());
    NotesTextView* view = text();
    if (!match || !view)
        return;
    auto buffer = view->get_buffer();
    // Match offsets are buffer character offsets, as the search reads them.
    buffer->select_range(buffer->get_iter_at_offset(match->start),
                         buffer->get_iter_at_offset(match->end));
    view->scroll_to(buffer->get_insert(), 0.1);
}

void NotesFindBar::showFound(bool found) {
    if (found)
        field_->remove_css_class("wm-not-found");
    else
        field_->add_css_class("wm-not-found");
}

} // namespace wm
