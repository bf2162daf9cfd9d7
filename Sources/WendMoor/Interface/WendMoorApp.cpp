#include "WendMoorApp.hpp"

#include "CLIInstaller.hpp"
#include "CLIPromptCopier.hpp"
#include "CellClipboard.hpp"
#include "CellView.hpp"
#include "CmdBackspaceMonitor.hpp"
#include "ContentView.hpp"
#include "NotesKeyMonitor.hpp"
#include "PanelStore.hpp"
#include "SettingsView.hpp"
#include "ShiftEnterMonitor.hpp"
#include "TopLevelWindow.hpp"
#include "WindowFocusAdapter.hpp"

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/settings.h>
#include <sigc++/adaptors/track_obj.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace wm {

namespace {

constexpr int kDefaultWidth = 1800;
constexpr int kDefaultHeight = 900;
constexpr int kMinimumWidth = 1200;
constexpr int kMinimumHeight = 600;
constexpr unsigned kClickFocusDelayMs = 50;

void onFirstFramePainted(GdkFrameClock* clock, gpointer) {
    std::printf("[WendMoor] first frame at %lld\n", static_cast<long long>(g_get_monotonic_time()));
    std::fflush(stdout);
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(onFirstFramePainted),
                                         nullptr);
}

// Every popover below `widget` (the menus of the menu bar).
void eachPopover(GtkWidget* widget, const std::function<void(GtkPopover*)>& visit) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child))
            visit(GTK_POPOVER(child));
        eachPopover(child, visit);
    }
}

} // namespace

Glib::RefPtr<WendMoorApp> WendMoorApp::create(AppOptions options) {
    return Glib::make_refptr_for_instance<WendMoorApp>(new WendMoorApp(std::move(options)));
}

// Instances with different home folders may run at once; main() keeps one
// per home folder.
WendMoorApp::WendMoorApp(AppOptions options)
    : Gtk::Application(WENDMOOR_APP_ID, Gio::Application::Flags::NON_UNIQUE),
      options_(std::move(options)) {}

WendMoorApp::~WendMoorApp() {
    dropWindows();
}

// The windows, each checked to be held by its owner alone as it goes: the
// alerts first (they may be shown over the others), then the settings
// window, then the main window once the store and this object no longer
// reach it.
void WendMoorApp::dropWindows() {
    CLIInstaller::closeAlerts();
    destroyTopLevel(settings_);
    forgetMainWindow();
    destroyTopLevel(window_);
}

// Everything of this object that reaches the main window lets it go.
void WendMoorApp::forgetMainWindow() {
    if (store_)
        store_->setWindow(nullptr);
    focusAdapter_.reset();
    if (window_)
        unwatchMenuBar();
}

void WendMoorApp::on_startup() {
    Gtk::Application::on_startup();
    delegate_.applicationWillFinishLaunching();
    store_ = std::make_unique<PanelStore>(options_.store);
    if (auto settings = Gtk::Settings::get_default())
        settings->property_gtk_application_prefer_dark_theme() = true;
    ContentView::installStyle();
    AppActions::install(*this, *this);
    set_menubar(AppActions::menuBar());
}

void WendMoorApp::on_activate() {
    if (!window_)
        buildMainWindow();
    window_->present();
}

/*
 * Shut-down, once the main loop has stopped, in this order:
 * 1. the final save (the store's termination observer);
 * 2. pending work is cancelled: the install offer (the sources that touch
 *    the main window belong to it and go with it);
 * 3. the windows are destroyed (dropWindows); each terminal view still
 *    running a tmux client is handed over to have its client detached
 *    before the terminal closes, and main() waits for that;
 * 4. the store goes: its socket server and its worker.
 * All of it happens here rather than with this object, which a window keeps
 * alive past the end of the run.
 */
void WendMoorApp::on_shutdown() {
    if (store_)
        store_->terminate();
    delegate_.applicationWillTerminate();
    dropWindows();
    store_.reset();
    Gtk::Application::on_shutdown();
}

void WendMoorApp::buildMainWindow() {
    window_ = std::make_unique<Gtk::ApplicationWindow>();
    window_->set_title("WendMoor");
    window_->add_css_class("wm-main");
    window_->set_default_size(kDefaultWidth, kDefaultHeight);
    window_->set_size_request(kMinimumWidth, kMinimumHeight);
    window_->set_show_menubar(true);
    // F10 belongs to the terminal, not the menu bar.
    window_->set_handle_menubar_accel(false);
    window_->set_child(*Gtk::make_managed<ContentView>(*store_));
    add_window(*window_);
    focusAdapter_ = std::make_unique<WindowFocusAdapter>(*window_);
    store_->setWindow(focusAdapter_.get());
    installClickMonitor();
    ShiftEnterMonitor::install(*window_);
    CmdBackspaceMonitor::install(*window_);
    NotesKeyMonitor::install(*window_);
    dropMainWindowOnceHidden();
    window_->present();
    watchMenuBar();
    if (std::getenv("WENDMOOR_LAUNCH_TRACE"))
        traceFirstFrame();
    delegate_.applicationDidFinishLaunching(*window_);
}

// Closing the main window leaves the application running only while the
// settings window is still open.
void WendMoorApp::dropMainWindowOnceHidden() {
    dropOnceHidden(window_, [this] { forgetMainWindow(); });
}

// The main window's menu bar (built when the window is realized); null
// when there is none.
GtkWidget* WendMoorApp::menuBar() const {
    if (!window_)
        return nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(window_->gobj())); child;
         child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_POPOVER_MENU_BAR(child))
            return child;
    return nullptr;
}

// The window builds its menu bar when it is realized, so this runs after
// present(): its keys are spelled as the help overlay spells them, and each
// of its menus gives the keyboard back when it closes.
void WendMoorApp::watchMenuBar() {
    if (GtkWidget* bar = menuBar()) {
        AppActions::spellMenuKeys(bar);
        eachPopover(bar, [this](GtkPopover* menu) {
            g_signal_connect(menu, "closed", G_CALLBACK(onMenuClosed), this);
        });
    }
    g_signal_connect(window_->gobj(), "notify::focus-widget", G_CALLBACK(onFocusMoved), this);
}

void WendMoorApp::unwatchMenuBar() {
    if (GtkWidget* bar = menuBar())
        eachPopover(bar,
                    [this](GtkPopover* menu) { g_signal_handlers_disconnect_by_data(menu, this); });
    g_signal_handlers_disconnect_by_data(window_->gobj(), this);
}

void WendMoorApp::onMenuClosed(GtkPopover*, gpointer app) {
    static_cast<WendMoorApp*>(app)->returnKeyboardSoon();
}

void WendMoorApp::onFocusMoved(GObject*, GParamSpec*, gpointer app) {
    static_cast<WendMoorApp*>(app)->returnKeyboardSoon();
}

/*
 * The keyboard belongs to a cell. GTK puts it on a menu title while its menu
 * closes (and again when the menu's window has gone), and nowhere when the
 * widget holding it goes (the help overlay's close button, a closed cell):
 * each time, once the event that did it has been handled, the keyboard goes
 * back to the focused cell, the rows staying where they are. The check runs
 * at a priority above input, so no key typed meanwhile goes astray; a chosen
 * action has run by then.
 */
void WendMoorApp::returnKeyboardSoon() {
    if (!window_)
        return;
    auto check = [this] {
        if (keyboardAstray())
            returnKeyboardToFocusedCell();
        return false;
    };
    // The check belongs to the window: it goes with it.
    Glib::signal_idle().connect(sigc::track_obj(check, *window_), Glib::PRIORITY_HIGH);
}

// The window's keyboard is on no cell (nowhere, a menu title, the overlay),
// no menu of the menu bar being open.
bool WendMoorApp::keyboardAstray() const {
    if (!window_)
        return false;
    bool menuOpen = false;
    if (GtkWidget* bar = menuBar())
        eachPopover(bar, [&](GtkPopover* menu) {
            menuOpen = menuOpen || gtk_widget_get_visible(GTK_WIDGET(menu));
        });
    if (menuOpen)
        return false;
    for (GtkWidget* at = gtk_root_get_focus(GTK_ROOT(window_->gobj())); at;
         at = gtk_widget_get_parent(at))
        if (dynamic_cast<CellView*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(at))))
            return false;
    return true;
}

void WendMoorApp::returnKeyboardToFocusedCell() {
    const auto focused = store_ ? store_->focusedCellID.get() : std::nullopt;
    if (!focused || !focusAdapter_)
        return;
    for (const auto& row : store_->panels.get())
        for (const auto& cell : row->cells.get())
            if (cell->id == *focused)
                focusAdapter_->focusCellViewNow(cell->id, cell->type);
}

// For the launch benchmark: the monotonic clock (microseconds) when the
// window's first frame has been painted.
void WendMoorApp::traceFirstFrame() {
    auto clock = window_->get_frame_clock();
    if (!clock)
        return;
    g_signal_connect(clock->gobj(), "after-paint", G_CALLBACK(onFirstFramePainted), nullptr);
}

// A left click may move the keyboard focus: read it back shortly after.
void WendMoorApp::installClickMonitor() {
    auto click = Gtk::GestureClick::create();
    click->set_button(1);
    click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    click->signal_pressed().connect([this](int, double, double) {
        auto readBack = [this] {
            if (store_)
                store_->syncFocusFromFirstResponder();
            return false;
        };
        // The read-back belongs to the window: it goes with it.
        Glib::signal_timeout().connect(sigc::track_obj(readBack, *window_), kClickFocusDelayMs);
    });
    window_->add_controller(click);
}

void WendMoorApp::openSettings() {
    if (settings_) {
        settings_->present();
        return;
    }
    settings_ = std::make_unique<SettingsView>(*store_);
    add_window(*settings_);
    dropOnceHidden(settings_);
    settings_->present();
}

void WendMoorApp::copyCLIPrompt() {
    CLIPromptCopier::copyToPasteboard(Gdk::Display::get_default());
}

void WendMoorApp::copyInFocusedCell() {
    CellClipboard::copy(window_.get(), *store_);
}

void WendMoorApp::pasteInFocusedCell() {
    CellClipboard::paste(window_.get(), *store_);
}

void WendMoorApp::quitApplication() {
    quit();
}

} // namespace wm
