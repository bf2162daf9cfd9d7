// Window tests of terminal cells: GTK set up once per process, a private
// home folder and tmux server per test, a small window holding the view.
#pragma once

#include "TerminalWrapper.hpp"
#include "TestSupport.hpp"
#include "WindowTestSupport.hpp"

#include <gtest/gtest.h>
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

// `display-message -p` of one format for the session.
std::optional<std::string> sessionFormat(const std::string& session, const std::string& format);
// The visible pane text of the session.
std::string capturePane(const std::string& session);
// The text VTE shows.
std::string terminalText(VteTerminal* terminal);
// The NUL-separated entries of /proc/PID/<file>.
std::vector<std::string> procEntries(int pid, const std::string& file);

class TerminalWindowTest {
  public:
    TerminalWindowTest();
    ~TerminalWindowTest();

    // A terminal cell in `folder` shown in the window (its child held back
    // while the cell is `awaitingFolder`); its exit and directory reports are
    // recorded.
    TerminalWrapper& open(const std::string& folder, bool awaitingFolder = false);
    // Destroys the wrapper while the view stays in the window.
    void closeWrapperKeepingView();
    // Takes the view out of the window and destroys the wrapper, as a cell
    // leaving the window does.
    void closeWrapperAndView();
    // Waits until the child runs.
    bool waitRunning();

    ScopedHome home;
    TerminalHostOptions options; // for the cells opened next
    std::unique_ptr<Gtk::Window> window;
    Gtk::Box box;
    CellRef cell;
    std::unique_ptr<TerminalWrapper> wrapper;
    std::vector<int> exits;
    std::vector<std::string> directories;
};

// A test with a TerminalWindowTest of its own, skipped without a display.
class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WM_REQUIRE_DISPLAY(initGtk());
        fixture = std::make_unique<TerminalWindowTest>();
    }
    void TearDown() override { fixture.reset(); }

    // The open cell's view, its tmux session, and text typed into it.
    VteTerminal* terminal();
    std::string session();
    void type(const std::string& text);

    std::unique_ptr<TerminalWindowTest> fixture;
};

} // namespace wm::test
