#include "AppDelegate.hpp"

#include "CLIInstaller.hpp"
#include "TmuxManager.hpp"
#include "WidgetRef.hpp"

#include <glibmm/main.h>
#include <gtkmm/window.h>

namespace wm {

namespace {
constexpr unsigned kInstallOfferDelayMs = 1000;
}

AppDelegate::~AppDelegate() {
    applicationWillTerminate();
}

void AppDelegate::applicationWillTerminate() {
    installOffer_.disconnect();
}

void AppDelegate::applicationWillFinishLaunching() {
    TmuxManager::prewarm();
}

// The main window may be closed within the second: the offer parents itself
// to the window only while it is still there and shown.
void AppDelegate::applicationDidFinishLaunching(Gtk::Window& mainWindow) {
    WeakWidgetRef weakWindow(GTK_WIDGET(mainWindow.gobj()));
    installOffer_ = Glib::signal_timeout().connect(
        [weakWindow] {
            WidgetRef window = weakWindow.lock();
            Gtk::Window* parent = nullptr;
            if (window && gtk_widget_get_visible(window.get()))
                parent = Glib::wrap(GTK_WINDOW(window.get()));
            CLIInstaller().showFirstRunPromptIfNeeded(parent);
            return false;
        },
        kInstallOfferDelayMs);
}

} // namespace wm
