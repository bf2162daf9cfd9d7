/*
 * Hands work to a detached thread, reporting a failed start instead of throwing.
 */
#include "DetachedThread.hpp"

#include <system_error>
#include <thread>

namespace wm {

bool startDetached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace wm
