#include "PrivateDisplay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace wm::test {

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

} // namespace

bool startPrivateDisplayIfAsked() {
    const char* xvfb = "/usr/bin/Xvfb";
    int fds[2];
    if (!std::getenv("WM_TEST_OWN_DISPLAY") || access(xvfb, X_OK) != 0 || pipe(fds) != 0)
        return false;
    std::string fd = std::to_string(fds[1]);
    // -noreset: the server keeps running when its last client leaves, so a
    // client that connects just then is not turned away mid-reset.
    const char* argv[] = {xvfb,           "-displayfd", fd.c_str(), "-screen",  "0",
                          "1920x1080x24", "-nolisten",  "tcp",      "-noreset", nullptr};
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
    if (number.empty()) {
        stopPrivateDisplay();
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
}

void stopPrivateDisplay() {
    if (ownServer <= 0)
        return;
    kill(ownServer, SIGTERM);
    waitpid(ownServer, nullptr, 0);
    ownServer = -1;
}

} // namespace wm::test
