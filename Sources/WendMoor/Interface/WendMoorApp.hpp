// The application: owns the one workspace store, the main window and the
// settings window's slot, the menu bar and its keyboard shortcuts.
#pragma once

#include "AppActions.hpp"
#include "AppDelegate.hpp"
#include "AppOptions.hpp"
#include "WidgetRef.hpp"

#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <memory>

namespace Gtk {
class ApplicationWindow;
class GestureClick;
} // namespace Gtk

namespace wm {

class PanelStore;
class SettingsView;
class WindowFocusAdapter;

class WendMoorApp : public Gtk::Application, public AppActionTarget {
  public:
    static Glib::RefPtr<WendMoorApp> create(AppOptions options = {});
    ~WendMoorApp() override;

    PanelStore& store() override { return *store_; }
    void openSettings() override;
    void copyCLIPrompt() override;
    void quitApplication() override;

  protected:
    explicit WendMoorApp(AppOptions options);
    void on_startup() override;
    void on_activate() override;
    void on_shutdown() override;

  private:
    void buildMainWindow();
    void dropMainWindowOnceHidden();
    void dropWindows();
    void watchMenuBar();
    // The menu bar keeps the keyboard only while one of its menus is open:
    // after a menu closes, chosen or dismissed, the keyboard goes back to the
    // cell the store has focused, so typing continues where the focus ring is.
    static void onMenuClosed(GtkPopover* menu, gpointer app);
    static void onFocusMoved(GObject* window, GParamSpec*, gpointer app);
    void returnKeyboardSoon();
    bool menuBarHoldsKeyboard() const;
    void returnKeyboardToFocusedCell();
    void installClickMonitor();
    void traceFirstFrame();
    void installQuitSignals();
    void removeQuitSignals();

    AppOptions options_;
    // Declared before the views so it outlives every view that observes it.
    std::unique_ptr<PanelStore> store_;
    AppDelegate delegate_;
    // The two top-level windows, each owned here alone and dropped on a later
    // turn of the main loop once it is hidden (closed by the user, the window
    // manager or the program), and at shutdown.
    std::unique_ptr<Gtk::ApplicationWindow> window_;
    std::unique_ptr<WindowFocusAdapter> focusAdapter_;
    std::unique_ptr<SettingsView> settings_;
    WidgetRef menuBar_; // the main window's menu bar, owned by the window
    std::vector<unsigned> signalSources_;
};

} // namespace wm
