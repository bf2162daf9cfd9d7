// Creates a terminal cell's terminal view (VTE), starts its shell or tmux
// session once the view has its size, and reports the child's exit and its
// working-directory changes.
#pragma once

#include "CellModel.hpp"
#include "TerminalHostOptions.hpp"

#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <string>

namespace Gtk {
class Widget;
}

namespace wm {

class TerminalCellHost;

class TerminalWrapper {
  public:
    // `cell` is a terminal cell; the child starts in its `cwd`, once the cell
    // no longer awaits its folder.
    TerminalWrapper(CellRef cell, const std::string& fontName, double fontSize,
                    const TerminalHostOptions& options = {});
    // Tear-down: unregisters the view and ends the tmux client, killing the
    // session when the cell was closed; the view (and its pseudo-terminal)
    // lives on until the client has exited.
    ~TerminalWrapper();
    TerminalWrapper(const TerminalWrapper&) = delete;
    TerminalWrapper& operator=(const TerminalWrapper&) = delete;

    // The terminal view to place in the cell.
    Gtk::Widget& widget();
    // Applies a new font (with the fallbacks) to the view.
    void setFont(const std::string& fontName, double fontSize);

    // The child exited: its status (WIFEXITED ? WEXITSTATUS : -1).
    std::function<void(int)> onExit;
    // The child's working directory changed (OSC 7 or the 30-second poll).
    std::function<void(const std::string&)> onDirectoryChange;

    // The object that owns the view's child (its state, mode and session).
    TerminalCellHost& host();

  private:
    CellRef cell_;
    std::shared_ptr<TerminalCellHost> host_;
    sigc::connection folderWatch_;
};

} // namespace wm
