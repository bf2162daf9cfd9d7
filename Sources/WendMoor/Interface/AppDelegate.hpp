// Finishes launching: starts the background tmux lookup and, one second
// after the main window is shown, lets the client installer make its
// one-time offer.
#pragma once

#include <sigc++/connection.h>

namespace Gtk {
class Window;
}

namespace wm {

class AppDelegate {
  public:
    AppDelegate() = default;
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Starts the tmux lookup in the background; call before any terminal
    // view exists. Views made before it ends are told its answer (it ends
    // within its limit); nothing waits for it.
    void applicationWillFinishLaunching();
    // The main window is up: schedules the install offer 1 s from now. The
    // offer holds the window weakly: it is made over the window when that
    // is still shown then, else on its own.
    void applicationDidFinishLaunching(Gtk::Window& mainWindow);
    // Shut-down, before any window goes: cancels the offer still pending.
    void applicationWillTerminate();
    // Closing the last window ends the application.
    static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

  private:
    sigc::connection installOffer_;
};

} // namespace wm
