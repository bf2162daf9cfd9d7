#include "WendMoorApp.hpp"

#include "CLIPromptCopier.hpp"
#include "CmdBackspaceMonitor.hpp"
#include "ContentView.hpp"
#include "NotesKeyMonitor.hpp"
#include "PanelStore.hpp"
#include "SettingsView.hpp"
#include "ShiftEnterMonitor.hpp"
#include "WindowFocusAdapter.hpp"

#include <gdkmm/frameclock.h>
#include <glib-unix.h>
#include <glibmm/main.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/settings.h>

#include <csignal>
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

gboolean onQuitSignal(gpointer data) {
    static_cast<WendMoorApp*>(data)->quitApplication();
    return G_SOURCE_CONTINUE;
}

// Resets `slot` on a later turn of the main loop (never inside the window's
// own handler) when its window is still hidden then; `beforeDrop` runs first.
template <typename Window>
void dropOnceHidden(std::unique_ptr<Window>& slot, std::function<void()> beforeDrop = {}) {
    slot->set_hide_on_close(true);
    slot->signal_hide().connect([&slot, beforeDrop] {
        Glib::signal_idle().connect_once([&slot, beforeDrop] {
            if (!slot || slot->get_visible())
                return;
            if (beforeDrop)
                beforeDrop();
            slot.reset();
        });
    });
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

Glib::RefPtr<WendMoorApp> WendMoorApp::create() {
    return Glib::make_refptr_for_instance<WendMoorApp>(new WendMoorApp());
}

// Several instances may run at once (each with its own home folder).
WendMoorApp::WendMoorApp()
    : Gtk::Application(WENDMOOR_APP_ID, Gio::Application::Flags::NON_UNIQUE) {}

WendMoorApp::~WendMoorApp() {
    removeQuitSignals();
    dropWindows();
}

void WendMoorApp::dropWindows() {
    settings_.reset();
    if (store_)
        store_->setWindow(nullptr);
    focusAdapter_.reset();
    menuBar_ = WidgetRef();
    window_.reset();
}

void WendMoorApp::on_startup() {
    Gtk::Application::on_startup();
    delegate_.applicationWillFinishLaunching();
    store_ = std::make_unique<PanelStore>();
    if (auto settings = Gtk::Settings::get_default())
        settings->property_gtk_application_prefer_dark_theme() = true;
    ContentView::installStyle();
    AppActions::install(*this, *this);
    set_menubar(AppActions::menuBar());
    installQuitSignals();
}

void WendMoorApp::on_activate() {
    if (!window_)
        buildMainWindow();
    window_->present();
}

void WendMoorApp::on_shutdown() {
    // The final save, once the main loop has stopped.
    if (store_)
        store_->terminate();
    // The windows go here, not with this object, which a window keeps alive
    // past the end of the run: each terminal view still running a tmux client
    // is handed over to have its client detached before the terminal closes,
    // and main() waits for that.
    dropWindows();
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
    dropOnceHidden(window_, [this] {
        store_->setWindow(nullptr);
        focusAdapter_.reset();
        menuBar_ = WidgetRef();
    });
}

// The window builds its menu bar when it is realized, so this runs after
// present(): its keys are spelled as the help overlay spells them, and each
// of its menus gives the keyboard back when it closes.
void WendMoorApp::watchMenuBar() {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(window_->gobj())); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (!GTK_IS_POPOVER_MENU_BAR(child))
            continue;
        menuBar_ = WidgetRef(child);
        AppActions::spellMenuKeys(child);
        eachPopover(child, [this](GtkPopover* menu) {
            g_signal_connect(menu, "closed", G_CALLBACK(onMenuClosed), this);
        });
    }
    g_signal_connect(window_->gobj(), "notify::focus-widget", G_CALLBACK(onFocusMoved), this);
}

void WendMoorApp::onMenuClosed(GtkPopover*, gpointer app) {
    static_cast<WendMoorApp*>(app)->returnKeyboardSoon();
}

void WendMoorApp::onFocusMoved(GObject*, GParamSpec*, gpointer app) {
    static_cast<WendMoorApp*>(app)->returnKeyboardSoon();
}

/*
 * GTK puts the keyboard on a menu title while its menu closes, and again when
 * the menu's window has gone; each time, once the event that did it has been
 * handled, the keyboard goes back to the cell. The check runs at a priority
 * above input, so no key typed meanwhile is lost to the title; a chosen
 * action has run by then.
 */
void WendMoorApp::returnKeyboardSoon() {
    Glib::signal_idle().connect_once(
        [this] {
            if (menuBarHoldsKeyboard())
                returnKeyboardToFocusedCell();
        },
        Glib::PRIORITY_HIGH);
}

// The focus is on the menu bar itself (a title), no menu of it being open.
bool WendMoorApp::menuBarHoldsKeyboard() const {
    if (!window_ || !menuBar_)
        return false;
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_->gobj()));
    if (!focus || !gtk_widget_is_ancestor(focus, menuBar_.get()))
        return false;
    bool menuOpen = false;
    eachPopover(menuBar_.get(), [&](GtkPopover* menu) {
        menuOpen = menuOpen || gtk_widget_get_visible(GTK_WIDGET(menu));
    });
    return !menuOpen;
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
        Glib::signal_timeout().connect_once(
            [this] {
                if (store_)
                    store_->syncFocusFromFirstResponder();
            },
            kClickFocusDelayMs);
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

void WendMoorApp::quitApplication() {
    quit();
}

// SIGTERM, SIGINT and SIGHUP end the application through the main loop, so
// the final save runs.
void WendMoorApp::installQuitSignals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        signalSources_.push_back(g_unix_signal_add(signal, onQuitSignal, this));
}

void WendMoorApp::removeQuitSignals() {
    for (unsigned source : signalSources_)
        g_source_remove(source);
    signalSources_.clear();
}

} // namespace wm
