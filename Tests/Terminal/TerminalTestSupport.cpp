/*
 * Implements the helpers behind the terminal window tests. They set up GTK once per process, query
 * a tmux session's pane, read the text of a VTE view and read NUL-separated /proc files. The
 * TerminalWindowTest fixture owns the window and the box, plus the cell and wrapper that open()
 * replaces on each call. Teardown order matters: the wrapper goes first, then the window's child,
 * then the window. TerminalTest's shortcuts require that open() has been called.
 */
#include "TerminalTestSupport.hpp"

#include "TerminalCellHost.hpp"

#include <gtk/gtk.h>
#include <vte/vte.h>

#include <fstream>
#include <sstream>

namespace wm::test {

// The static initializer runs once per process, so later calls return the first result even if the
// environment has changed since.
bool initGtk() {
    // Plain drawing and no accessibility bus, set before GTK first starts.
    static const bool ready = [] {
        setenv("GTK_A11Y", "none", 1);
        setenv("GSK_RENDERER", "cairo", 1);
        return gtkAvailable();
    }();
    return ready;
}

std::optional<std::string> sessionFormat(const std::string& session, const std::string& format) {
    // The "=" prefix makes tmux match the session name exactly, and the trailing colon targets its
    // current window.
    return tmuxLine({"display-message", "-p", "-t", "=" + session + ":", format});
}

std::string capturePane(const std::string& session) {
    // An empty string when tmux fails.
    return tmuxOutput({"capture-pane", "-p", "-t", "=" + session + ":"}).value_or("");
}

std::string terminalText(VteTerminal* terminal) {
    // Silences the deprecation warnings around vte_terminal_get_text.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    char* text = vte_terminal_get_text(terminal, nullptr, nullptr, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

std::vector<std::string> procEntries(int pid, const std::string& file) {
    // For example, "sh\0-l\0" gives {"sh", "-l"} with no empty entry at the end. A file that
    // cannot be opened gives an empty vector.
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    std::vector<std::string> entries;
    std::string entry;
    while (std::getline(in, entry, '\0'))
        entries.push_back(entry);
    return entries;
}

TerminalWindowTest::TerminalWindowTest() {
    // A login zsh without start-up files would offer its first-run menu.
    writeFile(home.home() + "/.zshrc", "");
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(640, 400);
    window->set_child(box);
    window->present();
}

TerminalWindowTest::~TerminalWindowTest() {
    // The wrapper goes first, while its view still sits in a live window. The final 50 ms of
    // main-loop time lets work queued by the destruction run before the next test.
    wrapper.reset();
    window->unset_child();
    window->destroy();
    window.reset();
    runFor(std::chrono::milliseconds(50));
}

// Each call replaces the cell and destroys any previous wrapper. The callbacks capture this, so
// exits and directories collect into this fixture.
TerminalWrapper& TerminalWindowTest::open(const std::string& folder, bool awaitingFolder) {
    cell = std::make_shared<CellModel>(CellType::terminal, Uuid::random(), folder);
    // Set before the wrapper is made, so that the child is held back from the start.
    cell->awaitingFolder.set(awaitingFolder);
    wrapper = std::make_unique<TerminalWrapper>(cell, "Menlo-Regular", 12, options);
    wrapper->onExit = [this](int code) { exits.push_back(code); };
    wrapper->onDirectoryChange = [this](const std::string& path) { directories.push_back(path); };
    box.append(wrapper->widget());
    return *wrapper;
}

// The box keeps the view (and so its pseudo-terminal) alive.
void TerminalWindowTest::closeWrapperKeepingView() {
    wrapper.reset();
}

void TerminalWindowTest::closeWrapperAndView() {
    // Does nothing when no wrapper is open, so a second call is harmless.
    if (!wrapper)
        return;
    // The view leaves the box before the wrapper is destroyed, so nothing keeps it alive
    // afterwards.
    box.remove(wrapper->widget());
    wrapper.reset();
}

bool TerminalWindowTest::waitRunning() {
    // Polls the host's state for up to 10 s. An open wrapper is required.
    return runUntil([this] { return wrapper->host().state() == TerminalCellHost::State::running; },
                    std::chrono::seconds(10));
}

VteTerminal* TerminalTest::terminal() {
    return fixture->wrapper->host().terminal();
}

std::string TerminalTest::session() {
    // The tmux session name follows from the cell's id.
    return sessionName(fixture->cell->id);
}

void TerminalTest::type(const std::string& text) {
    // Writes the bytes to the child as input, bypassing the view's key handling and the monitors.
    vte_terminal_feed_child(terminal(), text.data(), static_cast<gssize>(text.size()));
}

} // namespace wm::test
