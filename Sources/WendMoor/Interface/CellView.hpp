// One cell: a terminal cell hosts its TerminalWrapper, a notes cell its
// MarkdownNotesView; the 2-point focus ring is drawn over either. Made with
// Gtk::make_managed and owned by the row's cells area; leaving it destroys it.
#pragma once

#include "CellModel.hpp"
#include "TerminalHostOptions.hpp"

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <memory>

namespace wm {

class FontFollower;
class PanelStore;
class TerminalWrapper;

class CellView : public Gtk::Overlay {
  public:
    // A terminal cell's child is started as `terminalOptions` say.
    CellView(PanelStore& store, CellRef cell, const TerminalHostOptions& terminalOptions);
    ~CellView() override;

    const CellRef& cell() const { return cell_; }
    // Shows or hides the focus ring.
    void setFocused(bool focused);

  private:
    void hostTerminal(const TerminalHostOptions& options);
    void hostNotes();
    void followFont();

    PanelStore& store_;
    CellRef cell_;
    // Not a widget: it owns the terminal cell's child and holds the view,
    // which may outlive this cell (see TerminalClientEnder).
    std::unique_ptr<TerminalWrapper> terminal_;
    std::unique_ptr<FontFollower> font_; // terminal cells only
    Gtk::Box* ring_ = nullptr;           // an overlay child of this cell
};

} // namespace wm
