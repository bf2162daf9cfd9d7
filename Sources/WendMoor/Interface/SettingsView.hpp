// The settings window (480x420): appearance, layout, and the shell command
// installer.
#pragma once

#include <gtkmm/window.h>

#include <memory>

namespace wm {

class PanelStore;

class SettingsView : public Gtk::Window {
  public:
    explicit SettingsView(PanelStore& store);
    ~SettingsView() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wm
