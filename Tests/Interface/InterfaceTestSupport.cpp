#include "InterfaceTestSupport.hpp"

#include <gdk/x11/gdkx.h>
#include <glib.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/native.h>
#include <unistd.h>

#include <cmath>

namespace wm::test {

namespace {

bool displayOpen = false;
constexpr const char* kXdotool = "/usr/bin/xdotool";

std::string tmuxPath() {
    for (const char* candidate : {"/usr/bin/tmux", "/usr/local/bin/tmux"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return "";
}

} // namespace

bool hasDisplay() {
    return displayOpen;
}
void setHasDisplay(bool value) {
    displayOpen = value;
}

std::optional<std::string> commandOutput(const std::string& path,
                                         const std::vector<std::string>& arguments) {
    std::vector<std::string> copy{path};
    copy.insert(copy.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : copy)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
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

bool xdotoolAvailable() {
    return access(kXdotool, X_OK) == 0;
}

bool xdotool(const std::vector<std::string>& arguments) {
    return commandOutput(kXdotool, arguments).has_value();
}

std::optional<std::string> tmuxOutput(const std::vector<std::string>& arguments) {
    std::string path = tmuxPath();
    if (path.empty())
        return std::nullopt;
    auto text = commandOutput(path, arguments);
    if (text && !text->empty() && text->back() == '\n')
        text->pop_back();
    return text;
}

bool presentWindow(Gtk::Window& window, int width, int height) {
    window.set_decorated(false);
    window.set_default_size(width, height);
    window.present();
    bool shown = runUntil([&] {
        return window.get_mapped() && window.get_width() == width && window.get_height() == height;
    });
    // Away from the top-left corner, where the windows of tests running in
    // parallel appear, and above them.
    if (shown && xdotoolAvailable()) {
        std::string id = xWindowId(window);
        xdotool({"windowmove", "--sync", id, "1000", "420"});
        xdotool({"windowraise", id});
    }
    return shown;
}

std::string xWindowId(Gtk::Window& window) {
    auto surface = window.get_surface();
    if (!surface || !GDK_IS_X11_SURFACE(surface->gobj()))
        return "";
    return std::to_string(gdk_x11_surface_get_xid(surface->gobj()));
}

bool pointAt(Gtk::Window& window, Gtk::Widget& widget, double x, double y) {
    double wx = 0, wy = 0;
    if (!widget.translate_coordinates(window, x, y, wx, wy))
        return false;
    auto motion = Gtk::EventControllerMotion::create();
    motion->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    std::optional<std::pair<double, double>> seen;
    motion->signal_motion().connect([&](double mx, double my) { seen = {mx, my}; });
    motion->signal_enter().connect([&](double mx, double my) { seen = {mx, my}; });
    window.add_controller(motion);
    int ix = static_cast<int>(std::lround(wx)), iy = static_cast<int>(std::lround(wy));
    // A move away first, so the move back is always reported.
    xdotool({"mousemove", "--window", xWindowId(window), std::to_string(ix + 1),
             std::to_string(iy + 1)});
    bool ok = xdotool({"mousemove", "--window", xWindowId(window), std::to_string(ix),
                       std::to_string(iy)}) &&
              runUntil([&] {
                  return seen && std::lround(seen->first) == ix && std::lround(seen->second) == iy;
              });
    window.remove_controller(motion);
    return ok;
}

bool focusWindow(Gtk::Window& window) {
    xdotool({"windowfocus", "--sync", xWindowId(window)});
    return runUntil([&] { return window.is_active(); });
}

} // namespace wm::test
