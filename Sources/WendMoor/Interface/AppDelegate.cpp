#include "AppDelegate.hpp"

#include "CLIInstaller.hpp"
#include "TmuxManager.hpp"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <system_error>

namespace wm {

namespace {
constexpr unsigned kInstallOfferDelayMs = 1000;
}

AppDelegate::~AppDelegate() {
    installOffer_.disconnect();
}

// The lookup runs on a thread whose end can be waited for: the window is
// built only after it, and a second lookup racing it would run tmux again.
void AppDelegate::applicationWillFinishLaunching() {
    try {
        tmuxLookup_ = std::async(std::launch::async, [] { TmuxManager::findTmux(); });
    } catch (const std::system_error&) {
        // No thread to spare: waitForTmuxLookup does the lookup.
    }
}

void AppDelegate::waitForTmuxLookup() {
    if (tmuxLookup_.valid())
        tmuxLookup_.get();
    else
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
