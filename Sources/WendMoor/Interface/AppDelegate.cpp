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
    installOffer_.disconnect();
}

void AppDelegate::applicationWillFinishLaunching() {
    TmuxManager::prewarm();
}

// The main window may be closed within the second: the offer holds a
// reference and parents itself to the window only while it is still shown.
void AppDelegate::applicationDidFinishLaunching(Gtk::Window& mainWindow) {
    WidgetRef parent(GTK_WIDGET(mainWindow.gobj()));
    installOffer_ = Glib::signal_timeout().connect(
        [parent] {
            const bool shown = gtk_widget_get_visible(parent.get());
            CLIInstaller::showFirstRunPromptIfNeeded(shown ? Glib::wrap(GTK_WINDOW(parent.get()))
                                                           : nullptr);
            return false;
        },
        kInstallOfferDelayMs);
}

} // namespace wm
