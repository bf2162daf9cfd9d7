// The editor of a notes cell: a NotesTextView in a vertical-only scroller,
// bound to the cell's text in both directions.
#pragma once

#include "CellModel.hpp"

#include <gtkmm/scrolledwindow.h>

#include <memory>

namespace wm {

class PanelStore;

class MarkdownNotesView : public Gtk::ScrolledWindow {
public:
    MarkdownNotesView(PanelStore& store, CellRef cell);
    ~MarkdownNotesView() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wm
