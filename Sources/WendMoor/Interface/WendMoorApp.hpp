// The application: owns the one workspace store, the main window and the
// settings window's slot, the menu bar and its keyboard shortcuts.
#pragma once

#include "AppActions.hpp"
#include "AppDelegate.hpp"

#include <gtkmm/application.h>

#include <memory>

namespace Gtk {
class ApplicationWindow;
class GestureClick;
} // namespace Gtk

namespace wm {

class PanelStore;
class SettingsView;
class WorkspaceWindow;

class WendMoorApp : public Gtk::Application, public AppActionTarget {
  public:
    static Glib::RefPtr<WendMoorApp> create();
    ~WendMoorApp() override;

    PanelStore& store() override { return *store_; }
    void openSettings() override;
    void copyCLIPrompt() override;
    void quitApplication() override;

  protected:
    WendMoorApp();
    void on_startup() override;
    void on_activate() override;
    void on_shutdown() override;

  private:
    void buildMainWindow();
    void installClickMonitor();
    void traceFirstFrame();
    void installQuitSignals();
    void removeQuitSignals();

    // Declared first so it outlives every view that observes it.
    std::unique_ptr<PanelStore> store_;
    AppDelegate delegate_;
    std::unique_ptr<Gtk::ApplicationWindow> window_;
    std::unique_ptr<WorkspaceWindow> focusAdapter_;
    std::unique_ptr<SettingsView> settings_;
    std::vector<unsigned> signalSources_;
};

} // namespace wm
