#include "TerminalTestSupport.hpp"

#include "TerminalCellHost.hpp"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <vte/vte.h>

#include <fstream>
#include <sstream>

namespace wm::test {

bool initGtk() {
    static const bool ready = [] {
        setenv("GTK_A11Y", "none", 1);
        setenv("GSK_RENDERER", "cairo", 1);
        if (!gtk_init_check())
            return false;
        Gtk::init_gtkmm_internals();
        return true;
    }();
    return ready;
}

std::optional<std::string> tmuxOutput(const std::vector<std::string>& arguments) {
    std::vector<std::string> copy{"/usr/bin/tmux"};
    copy.insert(copy.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : copy)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    char* out = nullptr;
    int status = -1;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                      &out, nullptr, &status, nullptr))
        return std::nullopt;
    std::string text = out ? out : "";
    g_free(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

std::optional<std::string> sessionFormat(const std::string& session, const std::string& format) {
    auto text = tmuxOutput({"display-message", "-p", "-t", "=" + session + ":", format});
    if (text && !text->empty() && text->back() == '\n')
        text->pop_back();
    return text;
}

std::string capturePane(const std::string& session) {
    return tmuxOutput({"capture-pane", "-p", "-t", "=" + session + ":"}).value_or("");
}

std::string terminalText(VteTerminal* terminal) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    char* text = vte_terminal_get_text(terminal, nullptr, nullptr, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

std::string x11WindowID(Gtk::Window& window) {
    auto surface = window.get_surface();
    if (!surface || !GDK_IS_X11_SURFACE(surface->gobj()))
        return "";
    return std::to_string(gdk_x11_surface_get_xid(surface->gobj()));
}

std::vector<std::string> procEntries(int pid, const std::string& file) {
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
    wrapper.reset();
    window->unset_child();
    window->destroy();
    window.reset();
    runFor(std::chrono::milliseconds(50));
    TerminalCellHost::setShellOnlyForTesting(false);
    TerminalCellHost::setShellCommandForTesting(std::nullopt);
    TerminalCellHost::setPollIntervalForTesting(std::chrono::seconds(30));
}

TerminalWrapper& TerminalWindowTest::open(const std::string& folder) {
    cell = std::make_shared<CellModel>(CellType::terminal, Uuid::random(), folder);
    wrapper = std::make_unique<TerminalWrapper>(cell, "Menlo-Regular", 12);
    wrapper->onExit = [this](int code) { exits.push_back(code); };
    wrapper->onDirectoryChange = [this](const std::string& path) { directories.push_back(path); };
    box.append(wrapper->widget());
    return *wrapper;
}

// The box keeps the view (and so its pseudo-terminal) alive.
void TerminalWindowTest::closeWrapperKeepingView() { wrapper.reset(); }

bool TerminalWindowTest::waitRunning() {
    return runUntil([this] {
        return wrapper->host().state() == TerminalCellHost::State::running;
    }, std::chrono::seconds(10));
}

} // namespace wm::test
