#include "NotesTextView.hpp"

#include "NotesKeyMonitor.hpp"

#include <gtkmm/window.h>

#include <algorithm>

namespace wm {

NotesTextView::NotesTextView() {
    add_css_class("wm-notes");
}

void NotesTextView::root_vfunc() {
    Gtk::TextView::root_vfunc();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root()))
        NotesKeyMonitor::install(*window);
}

void NotesTextView::deleteToLineStart() {
    auto buffer = get_buffer();
    Gtk::TextBuffer::iterator selStart, selEnd;
    if (buffer->get_selection_bounds(selStart, selEnd)) {
        eraseAsUserAction(selStart.get_offset(), selEnd.get_offset());
        return;
    }
    int caret = buffer->get_insert()->get_iter().get_offset();
    if (caret == 0)
        return;
    // The character before the caret decides the display line: at a soft
    // wrap point that is the last character of the line above.
    int n = buffer->get_char_count();
    int before = std::min(std::max(n - 1, 0), caret - 1);
    auto lineStart = buffer->get_iter_at_offset(before);
    if (!starts_display_line(lineStart))
        backward_display_line_start(lineStart);
    auto paragraphStart = buffer->get_iter_at_offset(caret);
    paragraphStart.set_line_offset(0);
    int start = std::max(lineStart.get_offset(), paragraphStart.get_offset());
    if (start < caret)
        eraseAsUserAction(start, caret);
}

void NotesTextView::eraseAsUserAction(int from, int to) {
    auto buffer = get_buffer();
    buffer->begin_user_action();
    buffer->erase_interactive(buffer->get_iter_at_offset(from), buffer->get_iter_at_offset(to),
                              get_editable());
    buffer->end_user_action();
}

} // namespace wm
