// Whether a process that is not our child has exited.
#pragma once

#include <fstream>
#include <string>

namespace wm::test {

// True once `pid` has exited: it is gone, or it is a zombie its parent has not
// reaped yet (a daemon such as the tmux server is reaped by whoever adopted
// it, which in a container may be never). A zombie has closed every file.
inline bool processEnded(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    // "pid (name) state ...": the name may hold spaces and parentheses.
    const auto nameEnd = text.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= text.size() || text[nameEnd + 2] == 'Z';
}

} // namespace wm::test
