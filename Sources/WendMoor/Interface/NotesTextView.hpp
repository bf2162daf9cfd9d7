// The text view of notes cells; the store recognises a focused notes cell by
// this class, and Ctrl+Shift+BackSpace and Ctrl+F (NotesKeyMonitor) act only
// on it.
#pragma once

#include <gtkmm/textview.h>
#include <sigc++/signal.h>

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

    NotesTextView();
    ~NotesTextView() override;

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
    // Erases [from, to) as one user action; the buffer's change signal
    // reports it like typing.
    void eraseAsUserAction(int from, int to);

    static void afterInsert(GtkTextBuffer* buffer, GtkTextIter* end, const char* text, int length,
                            gpointer self);
    static void afterDelete(GtkTextBuffer* buffer, GtkTextIter* start, GtkTextIter* end,
                            gpointer self);
    void layOutCaretLineSoon();
    void restyle(int fromLine, int toLine);
    void restyleParagraph(Gtk::TextBuffer::iterator start);

    // The view's own buffer, held so the handlers can be taken off it.
    Glib::RefPtr<Gtk::TextBuffer> buffer_;
    Glib::RefPtr<Gtk::TextTag> plain_;
    Glib::RefPtr<Gtk::TextTag> anywhere_;
    sigc::connection layOut_;
    gulong insertHandler_ = 0;
    gulong deleteHandler_ = 0;
    sigc::signal<void()> findRequested_;
};

} // namespace wm
