#include "CLISocket.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace wm {

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::string appSupportDirectory() { return homeDirectory() + "/.wend-moor"; }

std::string CLISocket::path() { return appSupportDirectory() + "/socket"; }

bool fitsSocketAddress(const std::string& path) { return path.size() + 1 <= kSocketPathCapacity; }

} // namespace wm
