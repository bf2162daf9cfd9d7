/*
 * Holds the build switch for the lifetime check and the check itself, which reads a window's
 * GObject reference count and aborts on any count but one.
 */
#include "TopLevelWindow.hpp"

#include <DiagnosticLog.hpp>

#include <cstdlib>
#include <string>

namespace wm {

bool lifetimeChecksOn() {
#if !defined(NDEBUG) || defined(WENDMOOR_LIFETIME_CHECKS)
    return true;
#else
    return false;
#endif
}

void checkSoleOwner(Gtk::Window& window) {
    if (!lifetimeChecksOn())
        return;
    const guint held = g_atomic_int_get(&G_OBJECT(window.gobj())->ref_count);
    if (held == 1)
        return;
    // An untitled window is named in the log line by its widget name.
    std::string name = window.get_title();
    if (name.empty())
        name = window.get_name();
    logLine("WendMoor", "lifetime check: the window \"" + name + "\" is held " +
                            std::to_string(held) +
                            " times as its owner destroys it; only its owner may hold it");
    std::abort();
}

} // namespace wm
