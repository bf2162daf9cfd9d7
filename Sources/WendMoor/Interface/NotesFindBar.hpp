// The find bar of a notes editor: a search field laid over the top of the
// editor. Matches are found as the user types, case-insensitively; Enter or
// Ctrl+G selects the next match, Shift+Enter or Ctrl+Shift+G the previous
// one, each scrolled into view; Escape closes the bar and gives the keyboard
// back to the text. Searches run in steps (NotesSearch): a long text never
// holds the window, and a newer search replaces one under way.
#pragma once

#include "NotesSearch.hpp"
#include "WidgetRef.hpp"

#include <gtkmm/box.h>
#include <gtkmm/textiter.h>

namespace Gtk {
class SearchEntry;
}

namespace wm {

class NotesTextView;

class NotesFindBar : public Gtk::Box {
  public:
    // Searches `text`, the editor's text view (held weakly: it is the bar's
    // sibling, not its child).
    explicit NotesFindBar(NotesTextView& text);

    // Shows the bar with the keyboard in its field; the field's text is
    // selected, so typing replaces it.
    void open();
    // Hides the bar and focuses the text.
    void close();
    bool isOpen() const;

    // Selects the next (or previous) match after (before) the selection,
    // wrapping around, once found; the field shows when there is none.
    void findNext(bool backward = false);
    // Whether a search is under way.
    bool searching() const { return search_.running(); }

    Gtk::SearchEntry& field() { return *field_; }

  private:
    void findAsTyped();
    bool onKey(guint keyval, Gdk::ModifierType state);
    void showMatch(const std::optional<NotesSearch::Match>& match);
    void showFound(bool found);

    // The text view for the length of a call; null once it is gone.
    NotesTextView* text() const;

    WeakWidgetRef text_;
    Gtk::SearchEntry* field_; // a child of this bar for its whole life
    NotesSearch search_;
};

} // namespace wm
