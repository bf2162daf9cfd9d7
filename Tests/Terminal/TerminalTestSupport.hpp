// Window tests of terminal cells: GTK set up once per process, a private
// home folder and tmux server per test, a small window holding the view.
#pragma once

#include "TerminalWrapper.hpp"
#include "TestSupport.hpp"

#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _VteTerminal VteTerminal;

namespace wm::test {

// gtk_init_check once; false when there is no display.
bool initGtk();

// tmux's standard output for the arguments against the private server;
// nullopt when it failed.
std::optional<std::string> tmuxOutput(const std::vector<std::string>& arguments);
// `display-message -p` of one format for the session.
std::optional<std::string> sessionFormat(const std::string& session, const std::string& format);
// The visible pane text of the session.
std::string capturePane(const std::string& session);
// The text VTE shows.
std::string terminalText(VteTerminal* terminal);
// The X11 window id of `window` in decimal; empty when not on X11.
std::string x11WindowID(Gtk::Window& window);
// The NUL-separated entries of /proc/PID/<file>.
std::vector<std::string> procEntries(int pid, const std::string& file);

class TerminalWindowTest {
public:
    TerminalWindowTest();
    ~TerminalWindowTest();

    // A terminal cell in `folder` shown in the window; its exit and
    // directory reports are recorded.
    TerminalWrapper& open(const std::string& folder);
    // Destroys the wrapper while the view stays in the window.
    void closeWrapperKeepingView();
    // Waits until the child runs.
    bool waitRunning();

    ScopedHome home;
    std::unique_ptr<Gtk::Window> window;
    Gtk::Box box;
    CellRef cell;
    std::unique_ptr<TerminalWrapper> wrapper;
    std::vector<int> exits;
    std::vector<std::string> directories;
};

} // namespace wm::test
