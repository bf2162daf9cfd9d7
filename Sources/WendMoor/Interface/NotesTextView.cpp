#include "NotesTextView.hpp"

#include "NotesKeyMonitor.hpp"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>

namespace wm {

namespace {

// Whether `text` holds kLongRun bytes in a row without a space or tab.
bool hasLongRun(const char* text) {
    int run = 0;
    for (const char* at = text; *at; ++at) {
        if (*at == ' ' || *at == '\t')
            run = 0;
        else if (++run >= NotesTextView::kLongRun)
            return true;
    }
    return false;
}

} // namespace

/*
 * Two tags keep every paragraph cheap to lay out and free of inserted marks;
 * both are set again after every insertion and deletion, and neither is an
 * edit (undo never sees them):
 *  - "wm-plain" lies over the whole text: a line broken inside a word gets no
 *    hyphen, since notes are plain text.
 *  - "wm-wrap-anywhere" lies over each paragraph that holds a very long run
 *    without spaces (pasted data, an encoded blob): such a paragraph wraps at
 *    any character. Wrapping it at word boundaries makes Pango scan the rest
 *    of the run for every display line, which grows with the square of its
 *    length (seconds for 50 KB, minutes for a megabyte).
 * The tags cover whole paragraphs, so a paragraph stays one run of
 * attributes for Pango.
 */
NotesTextView::NotesTextView() : buffer_(get_buffer()) {
    add_css_class("wm-notes");
    plain_ = buffer_->create_tag("wm-plain");
    g_object_set(plain_->gobj(), "insert-hyphens", FALSE, nullptr);
    anywhere_ = buffer_->create_tag("wm-wrap-anywhere");
    anywhere_->property_wrap_mode() = Gtk::WrapMode::CHAR;
    insertHandler_ =
        g_signal_connect_after(buffer_->gobj(), "insert-text", G_CALLBACK(afterInsert), this);
    deleteHandler_ =
        g_signal_connect_after(buffer_->gobj(), "delete-range", G_CALLBACK(afterDelete), this);
    buffer_->signal_changed().connect(sigc::mem_fun(*this, &NotesTextView::layOutCaretLineSoon));
}

/*
 * GTK measures a changed paragraph with a layout it throws away, then lays it
 * out again to draw it. Laying out the caret's paragraph for drawing first,
 * after the change and before the frame's measuring (a higher priority than
 * GTK's layout and validation), lets both use that one layout: a keystroke in
 * a long paragraph costs one layout of it instead of two.
 */
void NotesTextView::layOutCaretLineSoon() {
    if (layOut_.connected())
        return;
    layOut_ = Glib::signal_idle().connect(
        [this] {
            Gdk::Rectangle caret;
            if (get_mapped())
                get_iter_location(buffer_->get_insert()->get_iter(), caret);
            return false;
        },
        G_PRIORITY_HIGH_IDLE);
}

NotesTextView::~NotesTextView() {
    layOut_.disconnect();
    g_signal_handler_disconnect(buffer_->gobj(), insertHandler_);
    g_signal_handler_disconnect(buffer_->gobj(), deleteHandler_);
}

bool NotesTextView::requestFind() {
    if (findRequested_.empty())
        return false;
    findRequested_.emit();
    return true;
}

bool NotesTextView::wrapsAnywhere(int line) const {
    return buffer_->get_iter_at_line(line).has_tag(anywhere_);
}

// The iterator GTK hands on is set again after the tags changed, for the
// handlers that run after this one.
void NotesTextView::afterInsert(GtkTextBuffer* buffer, GtkTextIter* end, const char* text,
                                int length, gpointer self) {
    auto* view = static_cast<NotesTextView*>(self);
    int endOffset = gtk_text_iter_get_offset(end);
    int startOffset = endOffset - static_cast<int>(g_utf8_strlen(text, length));
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_offset(buffer, &start, startOffset);
    int firstLine = gtk_text_iter_get_line(&start);
    int lastLine = gtk_text_iter_get_line(end);
    gtk_text_buffer_apply_tag(buffer, view->plain_->gobj(), &start, end);
    view->restyle(firstLine, lastLine);
    gtk_text_buffer_get_iter_at_offset(buffer, end, endOffset);
}

void NotesTextView::afterDelete(GtkTextBuffer* buffer, GtkTextIter* start, GtkTextIter* end,
                                gpointer self) {
    int offset = gtk_text_iter_get_offset(start);
    int line = gtk_text_iter_get_line(start);
    static_cast<NotesTextView*>(self)->restyle(line, line);
    gtk_text_buffer_get_iter_at_offset(buffer, start, offset);
    gtk_text_buffer_get_iter_at_offset(buffer, end, offset);
}

void NotesTextView::restyle(int fromLine, int toLine) {
    for (int line = fromLine; line <= toLine; ++line)
        restyleParagraph(buffer_->get_iter_at_line(line));
}

// Puts "wm-wrap-anywhere" over the paragraph at `start` exactly when it
// holds a long run; touches the tags only when that changes.
void NotesTextView::restyleParagraph(Gtk::TextBuffer::iterator start) {
    auto next = start;
    next.forward_line();
    bool wanted = false;
    if (start.get_bytes_in_line() >= kLongRun) {
        char* text = gtk_text_iter_get_slice(start.gobj(), next.gobj());
        wanted = hasLongRun(text);
        g_free(text);
    }
    auto toggle = start;
    bool toggles = toggle.forward_to_tag_toggle(anywhere_) && toggle < next;
    bool whole = start.has_tag(anywhere_) && !toggles;
    if (wanted && !whole)
        buffer_->apply_tag(anywhere_, start, next);
    else if (!wanted && (start.has_tag(anywhere_) || toggles))
        buffer_->remove_tag(anywhere_, start, next);
}

void NotesTextView::root_vfunc() {
    Gtk::TextView::root_vfunc();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root()))
        NotesKeyMonitor::install(*window);
}

void NotesTextView::deleteToLineStart() {
    auto& buffer = buffer_;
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
    auto& buffer = buffer_;
    buffer->begin_user_action();
    buffer->erase_interactive(buffer->get_iter_at_offset(from), buffer->get_iter_at_offset(to),
                              get_editable());
    buffer->end_user_action();
}

} // namespace wm
