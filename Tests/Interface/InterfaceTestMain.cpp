// Opens the display once for every window test; without one the tests skip.
// With WM_TEST_OWN_DISPLAY set (the tests that move the pointer and type),
// the process first starts an X server of its own, so windows of tests
// running in parallel can never sit under the pointer.
#include "InterfaceTestSupport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace {

pid_t ownServer = -1;

// Reads the display number Xvfb writes to `fd` once it accepts clients.
std::string readDisplayNumber(int fd) {
    std::string number;
    char c = 0;
    pollfd wait{fd, POLLIN, 0};
    while (poll(&wait, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        number += c;
    return number;
}

// Starts a private Xvfb and points DISPLAY at it; false when it cannot.
bool startOwnDisplay() {
    const char* xvfb = "/usr/bin/Xvfb";
    int fds[2];
    if (access(xvfb, X_OK) != 0 || pipe(fds) != 0)
        return false;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {xvfb,           "-displayfd", fd.c_str(), "-screen", "0",
                          "1920x1080x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int failed =
        posix_spawn(&ownServer, xvfb, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number = failed ? "" : readDisplayNumber(fds[0]);
    close(fds[0]);
    if (number.empty())
        return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
}

void stopOwnDisplay() {
    if (ownServer <= 0)
        return;
    kill(ownServer, SIGTERM);
    waitpid(ownServer, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("GTK_A11Y", "none", 0);
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("GDK_BACKEND", "x11", 0);
    setenv("GSETTINGS_BACKEND", "memory", 0);
    bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing && std::getenv("WM_TEST_OWN_DISPLAY"))
        startOwnDisplay();
    if (!listing && std::getenv("DISPLAY") && gtk_init_check()) {
        Gtk::init_gtkmm_internals();
        wm::test::setHasDisplay(true);
    }
    int status = RUN_ALL_TESTS();
    stopOwnDisplay();
    return status;
}
