// The text view of notes cells; the store recognises a focused notes cell by
// this class, and Ctrl+Shift+BackSpace (NotesKeyMonitor) acts only on it.
#pragma once

#include <gtkmm/textview.h>

namespace wm {

class NotesTextView : public Gtk::TextView {
  public:
    NotesTextView();

    // Ctrl+Shift+BackSpace: deletes the selection when there is one; else
    // from the start of the display line that holds the character before the
    // caret (never before the caret's paragraph start) up to the caret. One
    // undoable step. Does nothing when the view is not editable.
    void deleteToLineStart();

  protected:
    // Placed in a window: Ctrl+Shift+BackSpace is watched there from now on.
    void root_vfunc() override;

  private:
    // Erases [from, to) as one user action; the buffer's change signal
    // reports it like typing.
    void eraseAsUserAction(int from, int to);
};

} // namespace wm
