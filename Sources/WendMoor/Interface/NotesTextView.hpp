// The text view of notes cells; the store recognises a focused notes cell by
// this class.
#pragma once

#include <gtkmm/textview.h>

namespace wm {

class NotesTextView : public Gtk::TextView {
public:
    NotesTextView();
};

} // namespace wm
