// The keyboard-shortcut overlay: shown while the store's `showHelp` is true.
// Placed as an overlay child over the main window's content.
#pragma once

#include <gtkmm/box.h>

#include <memory>

namespace wm {

class PanelStore;

class HelpOverlay : public Gtk::Box {
  public:
    explicit HelpOverlay(PanelStore& store);
    ~HelpOverlay() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wm
