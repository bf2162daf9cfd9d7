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
    void copyInFocusedCell() override;
    void pasteInFocusedCell() override;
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
    void forgetMainWindow();
    GtkWidget* menuBar() const;
    void watchMenuBar();
    void unwatchMenuBar();
    // The keyboard stays on a cell: whenever it lands elsewhere (a menu closes,
    // chosen or dismissed; the widget holding it goes), it goes back to the
    // cell the store has focused, so typing continues where the focus ring is.
    static void onMenuClosed(GtkPopover* menu, gpointer app);
    static void onFocusMoved(GObject* window, GParamSpec*, gpointer app);
    void returnKeyboardSoon();
    bool keyboardAstray() const;
    void returnKeyboardToFocusedCell();
    void installClickMonitor();
    void traceFirstFrame();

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
};

} // namespace wm
