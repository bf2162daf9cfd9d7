// The editor of a notes cell: a NotesTextView in a vertical-only scroller,
// bound to the cell's text in both directions, with a find bar laid over it.
#pragma once

#include "CellModel.hpp"

#include <gtkmm/overlay.h>

#include <memory>

namespace Gtk {
class ScrolledWindow;
}

namespace wm {

class NotesFindBar;
class NotesTextView;
class PanelStore;

class MarkdownNotesView : public Gtk::Overlay {
  public:
    MarkdownNotesView(PanelStore& store, CellRef cell);
    ~MarkdownNotesView() override;

    // The editor's parts; each stays a child of the editor for its life.
    Gtk::ScrolledWindow& scroller();
    NotesTextView& textView();
    NotesFindBar& findBar();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wm
