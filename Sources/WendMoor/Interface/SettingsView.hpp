// The settings window (480x420): appearance, layout, and the shell command
// installer.
#pragma once

#include "CLIInstaller.hpp"

#include <gtkmm/window.h>

#include <memory>

namespace wm {

class PanelStore;

class SettingsView : public Gtk::Window {
  public:
    // `installer` makes and removes the `wend-moor` link.
    explicit SettingsView(PanelStore& store, CLIInstaller installer = CLIInstaller());
    ~SettingsView() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wm
