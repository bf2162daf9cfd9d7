// The main window's content: the scroll container holding one RowView per
// row, with the help overlay on top while it is shown. Row views are kept by
// row id, so a row's views (and its terminals) survive changes around it.
#pragma once

#include "PanelModel.hpp"
#include "TerminalHostOptions.hpp"
#include "Uuid.hpp"

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <map>
#include <memory>
#include <vector>

namespace wm {

class PanelStore;
class RowView;

class ContentView : public Gtk::Overlay {
  public:
    // Terminal cells are started as `terminalOptions` say.
    explicit ContentView(PanelStore& store, const TerminalHostOptions& terminalOptions = {});
    ~ContentView() override;

    // The application's style sheet (palette colours), for the default display.
    static void installStyle();

  private:
    void reconcileRows(const std::vector<PanelRef>& rows);

    PanelStore& store_;
    const TerminalHostOptions terminalOptions_;
    Gtk::Box* rowsBox_; // owned by the scroll container
    std::map<Uuid, std::unique_ptr<RowView>> rows_;
    std::vector<sigc::connection> connections_;
};

} // namespace wm
