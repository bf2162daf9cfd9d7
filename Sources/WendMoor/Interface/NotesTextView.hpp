// The text view of notes cells; the store recognises a focused notes cell by
// this class, and Ctrl+Shift+BackSpace and Ctrl+F (NotesKeyMonitor) act only
// on it.
//
// It shows its text in the display form of NotesDisplayForm: a long
// paragraph in pieces, each but the last followed by a soft break, a line
// break of the view alone (hidden from reading and locked against editing).
// Everything that leaves the view leaves the soft breaks out: text(), the
// edit signal, the offsets and the copied text, so the text read, written
// and saved is always the text itself, byte for byte.
#pragma once

#include <gtkmm/textview.h>
#include <sigc++/signal.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wm {

// The editor's own colours (CSS), shared by its find bar.
namespace NotesColors {
inline constexpr const char* background = "rgb(31,31,36)";       // 0.12 0.12 0.14
inline constexpr const char* selection = "rgba(77,102,153,0.5)"; // 0.30 0.40 0.60 0.5
} // namespace NotesColors

class NotesTextView : public Gtk::TextView {
  public:
    // A paragraph holding a run of at least this many bytes without a space
    // or tab wraps at any character (see the constructor).
    static constexpr int kLongRun = 4096;

    // A selection in characters of text(): `length` characters from `start`,
    // the cursor at its start or at its end.
    struct Selection {
        int start = 0;
        int length = 0;
        bool cursorAtStart = true;
    };

    // Edits of the text itself: at byte `offset` of text(), `removed` bytes
    // are replaced by `inserted`.
    using EditSignal = sigc::signal<void(std::size_t, std::size_t, std::string_view)>;

    NotesTextView();
    ~NotesTextView() override;

    // The text shown, without its soft breaks.
    std::string text() const;
    // The selected part of text(); empty without a selection.
    std::string selectedText() const;
    Selection selection() const;

    // Shows `text` (valid UTF-8 without a zero byte) in place of the view's
    // text: a bounded stretch now, the rest a stretch per turn of the main
    // loop, so a text of any size never holds the window. Until all of it is
    // shown the view cannot be edited and nothing counts as an edit; then the
    // undo history is empty, `selection` is set (cut to the new text) and
    // `done` runs. The view reads `text` where it lies: it must stay as it is
    // until then, or until showText or stopShowing is called again. A later
    // call drops the one under way.
    void showText(std::string_view text, Selection selection, std::function<void()> done = {});
    // Ends the showing under way where it is (the view holds part of the
    // text) and lets the view be edited as before; nothing when none is.
    void stopShowing();
    bool isShowingText() const { return showing_ != nullptr; }

    // Emitted before each change of the text itself (typing, pasting, undo,
    // deleting), never for a soft break nor while a text is being shown.
    EditSignal& signalTextEdit() { return textEdit_; }

    // The character offset in text() of a position of the buffer, and the
    // position at a character offset of text() (cut to the text).
    int textOffsetAt(const Gtk::TextIter& iter) const;
    Gtk::TextIter iterAtTextOffset(int offset) const;
    // Whether the character at `iter` is a soft break.
    bool isSoftBreak(const Gtk::TextIter& iter) const;

    // Puts the selected text (without soft breaks) on the clipboard; with
    // nothing selected the clipboard keeps what it holds.
    void copySelection();

    // Ctrl+Shift+BackSpace: deletes the selection when there is one; else
    // from the start of the display line that holds the character before the
    // caret (never before the caret's paragraph start) up to the caret. One
    // undoable step. Does nothing when the view is not editable.
    void deleteToLineStart();

    // Ctrl+F in this view: asks the editor around it to open its find bar;
    // false when nothing listens.
    bool requestFind();
    sigc::signal<void()>& signalFindRequested() { return findRequested_; }

    // Whether the paragraph holding `line` wraps at any character rather
    // than at word boundaries.
    bool wrapsAnywhere(int line) const;

  protected:
    // Placed in a window: the notes keys are watched there from now on.
    void root_vfunc() override;

  private:
    struct Showing;

    void connectBufferSignals();
    void connectKeySignals();
    // Erases [from, to) as one user action; the buffer's change signal
    // reports it like typing.
    void eraseAsUserAction(int from, int to);

    static void beforeInsert(GtkTextBuffer* buffer, GtkTextIter* at, const char* text, int length,
                             gpointer self);
    static void beforeDelete(GtkTextBuffer* buffer, GtkTextIter* start, GtkTextIter* end,
                             gpointer self);
    static void afterInsert(GtkTextBuffer* buffer, GtkTextIter* end, const char* text, int length,
                            gpointer self);
    static void afterDelete(GtkTextBuffer* buffer, GtkTextIter* start, GtkTextIter* end,
                            gpointer self);
    bool announcesEdits() const { return !shaping_ && !showing_; }

    // The byte offset in text() of a position, from a remembered line start
    // (edits are mostly near each other); see the .cpp.
    std::size_t textByteOffset(const Gtk::TextIter& iter) const;
    void forgetLineStartsFrom(int line) const;
    bool endsInSoftBreak(int line) const;
    // The soft breaks before `limit` (all of them when null).
    int softBreaksBefore(const Gtk::TextIter* limit) const;

    bool showStep();
    void appendStretches(Showing& showing);
    void finishShowing();
    void select(const Selection& selection);

    void noteLongLines(int fromLine, int toLine);
    void breakLongLines();
    void breakLine(const Gtk::TextIter& start);

    void layOutCaretLineSoon();
    void restyle(int fromLine, int toLine);
    void restyleParagraph(Gtk::TextBuffer::iterator start);

    void stepOverSoftBreak(bool forward, bool extendSelection);

    // The view's own buffer, held so the handlers can be taken off it.
    Glib::RefPtr<Gtk::TextBuffer> buffer_;
    Glib::RefPtr<Gtk::TextTag> plain_;
    Glib::RefPtr<Gtk::TextTag> anywhere_;
    Glib::RefPtr<Gtk::TextTag> softBreak_;
    sigc::connection layOut_;
    sigc::connection showStep_;
    sigc::connection breakLines_;
    std::vector<gulong> bufferHandlers_;
    // Line starts of lines grown past the long-paragraph limit by an edit.
    std::vector<Glib::RefPtr<Gtk::TextMark>> longLines_;
    std::unique_ptr<Showing> showing_;
    bool shaping_ = false; // soft breaks being put in
    // A line whose start is known to lie at this byte of text().
    mutable int knownLine_ = 0;
    mutable std::size_t knownLineStart_ = 0;
    EditSignal textEdit_;
    sigc::signal<void()> findRequested_;
};

} // namespace wm
