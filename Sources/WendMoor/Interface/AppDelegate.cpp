#include "AppDelegate.hpp"

#include "CLIInstaller.hpp"
#include "TmuxManager.hpp"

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

// Joins the running lookup, or does it here when no thread could be started.
void AppDelegate::waitForTmuxLookup() {
    TmuxManager::findTmux();
}

void AppDelegate::applicationDidFinishLaunching(Gtk::Window& mainWindow) {
    Gtk::Window* parent = &mainWindow;
    installOffer_ = Glib::signal_timeout().connect(
        [parent] {
            CLIInstaller::showFirstRunPromptIfNeeded(parent->get_visible() ? parent : nullptr);
            return false;
        },
        kInstallOfferDelayMs);
}

} // namespace wm
