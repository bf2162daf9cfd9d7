// One row: a header bar (status dot, title, notes toggle, lock or close
// button) above its cells side by side, divided by 1-point lines. Cell views
// are kept by cell id, so a terminal is never recreated while its cell stays.
// Every widget here is managed and owned by its container; the pointers kept
// are valid while the widget is still that container's child.
#pragma once

#include "PanelModel.hpp"
#include "TerminalHostOptions.hpp"
#include "Uuid.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <map>
#include <memory>
#include <vector>

namespace wm {

class CellView;
class CellsArea;
class PanelStore;

class RowView : public Gtk::Box {
  public:
    // Its terminal cells are started as `terminalOptions` say.
    RowView(PanelStore& store, PanelRef panel, const TerminalHostOptions& terminalOptions);
    ~RowView() override;

    const PanelRef& panel() const { return panel_; }

    // Each of n cells' width in a cells area W wide: (W - (n - 1)) / n, the
    // n - 1 dividers of 1 point taken off; never negative.
    static double cellWidth(double total, size_t count);
    // True when a terminal cell among `cells` is running (the green dot).
    static bool hasRunningTerminal(const std::vector<CellRef>& cells);

  private:
    void buildHeader();
    void reconcileCells(const std::vector<CellRef>& cells);
    void watchRunningFlags(const std::vector<CellRef>& cells);
    void updateStatusDot(const std::vector<CellRef>& cells);
    void setStatusDot(bool running);
    void updateFocusRing(const std::optional<Uuid>& focused);
    void updateNotesToggle(bool shown);
    void applyRowHeight(double height);

    PanelStore& store_;
    PanelRef panel_;
    const TerminalHostOptions terminalOptions_;
    Gtk::Box* header_ = nullptr;
    Gtk::Box* statusDot_ = nullptr;
    Gtk::Label* title_ = nullptr;
    Gtk::Button* notesToggle_ = nullptr;
    CellsArea* cellsArea_ = nullptr;
    // The cell views placed in `cellsArea_`; taken out, a view is destroyed.
    std::map<Uuid, CellView*> cells_;
    std::vector<sigc::connection> connections_;
    std::vector<sigc::connection> runningConnections_;
};

} // namespace wm
