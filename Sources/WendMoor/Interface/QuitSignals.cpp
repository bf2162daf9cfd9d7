#include "QuitSignals.hpp"

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <vector>

namespace wm::QuitSignals {

namespace {

std::vector<guint>& sources() {
    static auto* held = new std::vector<guint>();
    return *held;
}

// Runs on the main loop, so the application has started by then.
gboolean quitApplication(gpointer) {
    if (GApplication* application = g_application_get_default())
        g_application_quit(application);
    return G_SOURCE_CONTINUE;
}

} // namespace

void install() {
    if (!sources().empty())
        return;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sources().push_back(g_unix_signal_add(signal, quitApplication, nullptr));
}

void remove() {
    for (guint source : sources())
        g_source_remove(source);
    sources().clear();
}

} // namespace wm::QuitSignals
