#include "NotesTextView.hpp"

#include "NotesDisplayForm.hpp"
#include "NotesKeyMonitor.hpp"

#include <gdk/gdk.h>
#include <gdkmm/clipboard.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace wm {

namespace {

// Showing a text: the time one turn of the main loop may take, and the most
// bytes put into the buffer at once.
constexpr auto kStepBudget = std::chrono::milliseconds(6);
constexpr std::size_t kBatchBytes = 64 * 1024;
// Steps run below GTK's drawing, so frames keep coming, and above its
// background validation of the lines already shown.
constexpr int kStepPriority = GDK_PRIORITY_REDRAW + 1;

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

// The characters of a line without its line break.
int contentChars(const Gtk::TextIter& lineStart) {
    auto end = lineStart;
    if (!end.ends_line())
        end.forward_to_line_end();
    return end.get_offset() - lineStart.get_offset();
}

} // namespace

struct NotesTextView::Showing {
    std::string_view text;
    std::size_t next = 0;  // the first byte not shown yet
    bool inPieces = false; // the paragraph at `next` goes in pieces
    Selection selection;
    std::function<void()> done;
    bool editable = true; // the view's editability before
};

/*
 * Three tags keep every paragraph cheap to lay out and free of inserted marks;
 * none is an edit (undo never sees them):
 *  - "wm-plain" lies over the whole text: a line broken inside a word gets no
 *    hyphen, since notes are plain text.
 *  - "wm-wrap-anywhere" lies over each paragraph that holds a very long run
 *    without spaces (pasted data, an encoded blob): such a paragraph wraps at
 *    any character. Wrapping it at word boundaries makes Pango scan the rest
 *    of the run for every display line, which grows with the square of its
 *    length (seconds for 50 KB, minutes for a megabyte).
 *  - "wm-soft-break" marks the soft breaks of a long paragraph shown in
 *    pieces (NotesDisplayForm): hidden, so reading the text leaves them out,
 *    and not editable, so no user edit removes one or takes it along.
 * The first two are set again after every insertion and deletion; they cover
 * whole lines, so a line stays one run of attributes for Pango.
 */
NotesTextView::NotesTextView() : buffer_(get_buffer()) {
    add_css_class("wm-notes");
    plain_ = buffer_->create_tag("wm-plain");
    g_object_set(plain_->gobj(), "insert-hyphens", FALSE, nullptr);
    anywhere_ = buffer_->create_tag("wm-wrap-anywhere");
    anywhere_->property_wrap_mode() = Gtk::WrapMode::CHAR;
    softBreak_ = buffer_->create_tag("wm-soft-break");
    softBreak_->property_invisible() = true;
    softBreak_->property_editable() = false;
    connectBufferSignals();
    connectKeySignals();
}

NotesTextView::~NotesTextView() {
    layOut_.disconnect();
    showStep_.disconnect();
    breakLines_.disconnect();
    for (gulong handler : bufferHandlers_)
        g_signal_handler_disconnect(buffer_->gobj(), handler);
}

void NotesTextView::connectBufferSignals() {
    GtkTextBuffer* buffer = buffer_->gobj();
    bufferHandlers_ = {
        g_signal_connect(buffer, "insert-text", G_CALLBACK(beforeInsert), this),
        g_signal_connect(buffer, "delete-range", G_CALLBACK(beforeDelete), this),
        g_signal_connect_after(buffer, "insert-text", G_CALLBACK(afterInsert), this),
        g_signal_connect_after(buffer, "delete-range", G_CALLBACK(afterDelete), this),
    };
    buffer_->signal_changed().connect(sigc::mem_fun(*this, &NotesTextView::layOutCaretLineSoon));
}

/*
 * A soft break is no character of the text: a key that deletes or moves by
 * one character steps over it first, so it acts on a character of the text
 * (Backspace at the start of a piece deletes the last character of the piece
 * before; an arrow key crosses a soft break in one press). Copy and cut put
 * the text without soft breaks on the clipboard.
 */
void NotesTextView::connectKeySignals() {
    GtkTextView* view = gobj();
    g_signal_connect(view, "backspace", G_CALLBACK(+[](GtkTextView*, gpointer self) {
                         auto* notes = static_cast<NotesTextView*>(self);
                         if (!notes->buffer_->get_has_selection())
                             notes->stepOverSoftBreak(false, false);
                     }),
                     this);
    g_signal_connect(view, "delete-from-cursor",
                     G_CALLBACK(+[](GtkTextView*, GtkDeleteType type, int count, gpointer self) {
                         auto* notes = static_cast<NotesTextView*>(self);
                         if (type == GTK_DELETE_CHARS && !notes->buffer_->get_has_selection())
                             notes->stepOverSoftBreak(count > 0, false);
                     }),
                     this);
    g_signal_connect_after(view, "move-cursor",
                           G_CALLBACK(+[](GtkTextView*, GtkMovementStep step, int count,
                                          gboolean extend, gpointer self) {
                               auto* notes = static_cast<NotesTextView*>(self);
                               bool byCharacter = step == GTK_MOVEMENT_LOGICAL_POSITIONS ||
                                                  step == GTK_MOVEMENT_VISUAL_POSITIONS;
                               if (byCharacter &&
                                   notes->isSoftBreak(notes->buffer_->get_insert()->get_iter()))
                                   notes->stepOverSoftBreak(count > 0, extend);
                           }),
                           this);
    g_signal_connect(view, "copy-clipboard", G_CALLBACK(+[](GtkTextView* view, gpointer self) {
                         static_cast<NotesTextView*>(self)->copySelection();
                         g_signal_stop_emission_by_name(view, "copy-clipboard");
                     }),
                     this);
    g_signal_connect(view, "cut-clipboard", G_CALLBACK(+[](GtkTextView* view, gpointer self) {
                         auto* notes = static_cast<NotesTextView*>(self);
                         notes->copySelection();
                         notes->buffer_->erase_selection(true, notes->get_editable());
                         g_signal_stop_emission_by_name(view, "cut-clipboard");
                     }),
                     this);
}

// Moves the cursor off the soft breaks next to it: forward past those at the
// cursor, backward before those right behind it (or, having just moved back
// onto one, before the character ahead of it).
void NotesTextView::stepOverSoftBreak(bool forward, bool extendSelection) {
    const auto at = buffer_->get_insert()->get_iter();
    auto moved = at;
    if (forward) {
        while (isSoftBreak(moved) && moved.forward_char()) {
        }
    } else if (isSoftBreak(moved)) {
        while (moved.backward_char() && isSoftBreak(moved)) {
        }
    } else {
        for (auto before = moved; before.backward_char() && isSoftBreak(before);)
            moved = before;
    }
    if (moved == at)
        return;
    if (extendSelection)
        buffer_->move_mark(buffer_->get_insert(), moved);
    else
        buffer_->place_cursor(moved);
}

std::string NotesTextView::text() const {
    return buffer_->get_text(false).raw();
}

std::string NotesTextView::selectedText() const {
    Gtk::TextIter start, end;
    if (!buffer_->get_selection_bounds(start, end))
        return "";
    return buffer_->get_text(start, end, false).raw();
}

NotesTextView::Selection NotesTextView::selection() const {
    int insert = textOffsetAt(buffer_->get_insert()->get_iter());
    int bound = textOffsetAt(buffer_->get_selection_bound()->get_iter());
    return {std::min(insert, bound), std::abs(insert - bound), insert <= bound};
}

void NotesTextView::copySelection() {
    if (!buffer_->get_has_selection())
        return;
    get_clipboard()->set_text(selectedText());
}

bool NotesTextView::isSoftBreak(const Gtk::TextIter& iter) const {
    return !iter.is_end() && iter.has_tag(softBreak_);
}

int NotesTextView::softBreaksBefore(const Gtk::TextIter* limit) const {
    const int stop = limit ? limit->get_offset() : buffer_->get_char_count();
    auto at = buffer_->begin();
    if (!at.starts_tag(softBreak_) && !at.forward_to_tag_toggle(softBreak_))
        return 0;
    int count = 0;
    while (at.get_offset() < stop) {
        auto end = at;
        end.forward_to_tag_toggle(softBreak_);
        count += std::min(end.get_offset(), stop) - at.get_offset();
        at = end;
        if (!at.forward_to_tag_toggle(softBreak_))
            break;
    }
    return count;
}

int NotesTextView::textOffsetAt(const Gtk::TextIter& iter) const {
    return iter.get_offset() - softBreaksBefore(&iter);
}

// A text offset right at a soft break maps past it, to the start of the
// next piece.
Gtk::TextIter NotesTextView::iterAtTextOffset(int offset) const {
    int bufferOffset = std::max(offset, 0);
    auto at = buffer_->begin();
    bool found = at.starts_tag(softBreak_) || at.forward_to_tag_toggle(softBreak_);
    while (found && !at.is_end() && at.get_offset() <= bufferOffset) {
        auto end = at;
        end.forward_to_tag_toggle(softBreak_);
        bufferOffset += end.get_offset() - at.get_offset();
        at = end;
        found = at.forward_to_tag_toggle(softBreak_);
    }
    return buffer_->get_iter_at_offset(std::min(bufferOffset, buffer_->get_char_count()));
}

bool NotesTextView::endsInSoftBreak(int line) const {
    auto end = buffer_->get_iter_at_line(line);
    if (!end.ends_line())
        end.forward_to_line_end();
    return isSoftBreak(end);
}

/*
 * Edits come one after the other near each other, so the byte offset is
 * counted from a line whose start is known: line by line forward from there,
 * from the text's start when the position lies before it. An edit keeps the
 * known start true unless it begins on an earlier line.
 */
std::size_t NotesTextView::textByteOffset(const Gtk::TextIter& iter) const {
    const int line = iter.get_line();
    forgetLineStartsFrom(line);
    while (knownLine_ < line) {
        auto start = buffer_->get_iter_at_line(knownLine_);
        knownLineStart_ += static_cast<std::size_t>(start.get_bytes_in_line()) -
                           (endsInSoftBreak(knownLine_) ? 1 : 0);
        ++knownLine_;
    }
    return knownLineStart_ + static_cast<std::size_t>(iter.get_line_index());
}

// An edit that begins on `line` leaves the starts of lines up to it alone.
void NotesTextView::forgetLineStartsFrom(int line) const {
    if (line < knownLine_) {
        knownLine_ = 0;
        knownLineStart_ = 0;
    }
}

void NotesTextView::beforeInsert(GtkTextBuffer*, GtkTextIter* at, const char* text, int length,
                                 gpointer self) {
    auto* view = static_cast<NotesTextView*>(self);
    view->forgetLineStartsFrom(gtk_text_iter_get_line(at));
    if (!view->announcesEdits())
        return;
    std::size_t offset = view->textByteOffset(Glib::wrap_iter(at));
    view->textEdit_.emit(offset, 0, std::string_view(text, static_cast<std::size_t>(length)));
}

void NotesTextView::beforeDelete(GtkTextBuffer*, GtkTextIter* start, GtkTextIter* end,
                                 gpointer self) {
    auto* view = static_cast<NotesTextView*>(self);
    view->forgetLineStartsFrom(gtk_text_iter_get_line(start));
    if (!view->announcesEdits())
        return;
    std::size_t from = view->textByteOffset(Glib::wrap_iter(start));
    // The lines after the start are about to go: only the start stays known.
    auto known = std::pair(view->knownLine_, view->knownLineStart_);
    std::size_t to = view->textByteOffset(Glib::wrap_iter(end));
    std::tie(view->knownLine_, view->knownLineStart_) = known;
    if (to > from)
        view->textEdit_.emit(from, to - from, std::string_view());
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
    // Text put in right before a soft break lands inside its tag: it is text.
    if (view->announcesEdits())
        gtk_text_buffer_remove_tag(buffer, view->softBreak_->gobj(), &start, end);
    // Breaking a long line restyles its pieces once it is done.
    if (!view->shaping_)
        view->restyle(firstLine, lastLine);
    if (view->announcesEdits())
        view->noteLongLines(firstLine, lastLine);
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

// --- Showing a text in steps -----------------------------------------------

void NotesTextView::showText(std::string_view text, Selection selection,
                             std::function<void()> done) {
    showStep_.disconnect();
    breakLines_.disconnect();
    for (const auto& mark : longLines_)
        buffer_->delete_mark(mark);
    longLines_.clear();
    const bool editable = showing_ ? showing_->editable : get_editable();
    if (!showing_)
        buffer_->begin_irreversible_action();
    showing_ =
        std::make_unique<Showing>(Showing{text, 0, false, selection, std::move(done), editable});
    set_editable(false);
    buffer_->set_text("");
    if (showStep())
        showStep_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &NotesTextView::showStep),
                                                kStepPriority);
}

// One turn's share: stretches of the text until the step's time is up.
bool NotesTextView::showStep() {
    const auto deadline = std::chrono::steady_clock::now() + kStepBudget;
    do
        appendStretches(*showing_);
    while (showing_->next < showing_->text.size() && std::chrono::steady_clock::now() < deadline);
    if (showing_->next < showing_->text.size())
        return true;
    finishShowing();
    return false;
}

// Puts up to about kBatchBytes of the text at the end of the buffer at once,
// a soft break after each piece of a long paragraph.
void NotesTextView::appendStretches(Showing& showing) {
    const std::string_view text = showing.text;
    std::string batch;
    std::vector<int> softAt; // character offsets within the batch
    int chars = 0;
    while (showing.next < text.size() && batch.size() < kBatchBytes) {
        auto stretch = NotesDisplayForm::nextStretch(text, showing.next, showing.inPieces);
        auto part = text.substr(showing.next, stretch.end - showing.next);
        batch.append(part);
        chars += static_cast<int>(g_utf8_strlen(part.data(), static_cast<gssize>(part.size())));
        showing.next = stretch.end;
        showing.inPieces = stretch.softBreak;
        if (stretch.softBreak) {
            softAt.push_back(chars++);
            batch += '\n';
        }
    }
    const int base = buffer_->get_char_count();
    buffer_->insert(buffer_->end(), batch.data(), batch.data() + batch.size());
    for (int at : softAt)
        buffer_->apply_tag(softBreak_, buffer_->get_iter_at_offset(base + at),
                           buffer_->get_iter_at_offset(base + at + 1));
}

void NotesTextView::stopShowing() {
    if (!showing_)
        return;
    showStep_.disconnect();
    std::unique_ptr<Showing> stopped = std::move(showing_);
    buffer_->end_irreversible_action();
    set_editable(stopped->editable);
}

void NotesTextView::finishShowing() {
    showStep_.disconnect();
    std::unique_ptr<Showing> shown = std::move(showing_);
    buffer_->end_irreversible_action();
    set_editable(shown->editable);
    select(shown->selection);
    if (shown->done)
        shown->done();
}

void NotesTextView::select(const Selection& wanted) {
    const int total = textOffsetAt(buffer_->end());
    const int start = std::clamp(wanted.start, 0, total);
    const int length = std::clamp(wanted.length, 0, total - start);
    auto from = iterAtTextOffset(start);
    auto to = iterAtTextOffset(start + length);
    if (wanted.cursorAtStart)
        buffer_->select_range(from, to);
    else
        buffer_->select_range(to, from);
}

// --- Long lines made by editing ----------------------------------------------

// An edit that grows a line past the long-paragraph limit (a paste, long
// typing) has the line broken into pieces before it is laid out.
void NotesTextView::noteLongLines(int fromLine, int toLine) {
    for (int line = fromLine; line <= toLine; ++line) {
        auto start = buffer_->get_iter_at_line(line);
        if (static_cast<std::size_t>(contentChars(start)) > NotesDisplayForm::kLongParagraph)
            longLines_.push_back(buffer_->create_mark(start, true));
    }
    if (!longLines_.empty() && !breakLines_.connected())
        breakLines_ = Glib::signal_idle().connect(
            [this] {
                breakLongLines();
                return false;
            },
            G_PRIORITY_DEFAULT);
}

/*
 * The soft breaks go in outside the undo history, which is cleared: undoing
 * or redoing an edit from before them would put back a line break where
 * there was none, or take one away, at offsets that no longer fit.
 */
void NotesTextView::breakLongLines() {
    shaping_ = true;
    knownLine_ = 0;
    knownLineStart_ = 0;
    buffer_->begin_irreversible_action();
    for (const auto& mark : longLines_) {
        if (!mark->get_deleted())
            breakLine(mark->get_iter());
        buffer_->delete_mark(mark);
    }
    longLines_.clear();
    buffer_->end_irreversible_action();
    shaping_ = false;
}

void NotesTextView::breakLine(const Gtk::TextIter& start) {
    auto end = start;
    if (!end.ends_line())
        end.forward_to_line_end();
    const std::string line = start.get_slice(end).raw();
    const auto breaks = NotesDisplayForm::softBreaks(line);
    if (breaks.empty())
        return;
    const int lineOffset = start.get_offset();
    const int firstLine = start.get_line();
    // From the last break back, so the earlier offsets stay true.
    for (auto at = breaks.rbegin(); at != breaks.rend(); ++at) {
        auto chars = g_utf8_pointer_to_offset(line.data(), line.data() + *at);
        buffer_->insert_with_tag(buffer_->get_iter_at_offset(lineOffset + static_cast<int>(chars)),
                                 "\n", softBreak_);
    }
    restyle(firstLine, firstLine + static_cast<int>(breaks.size()));
}

// --- Layout and styles -------------------------------------------------------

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

bool NotesTextView::requestFind() {
    if (findRequested_.empty())
        return false;
    findRequested_.emit();
    return true;
}

bool NotesTextView::wrapsAnywhere(int line) const {
    return buffer_->get_iter_at_line(line).has_tag(anywhere_);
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

// --- Ctrl+Shift+BackSpace ----------------------------------------------------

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
