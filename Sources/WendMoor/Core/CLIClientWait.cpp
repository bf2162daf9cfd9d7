/*
 * Fixes one request's reply deadline at construction, and answers on each call whether that
 * deadline is still ahead and the peer still connected.
 */
#include "CLIClientWait.hpp"

#include "CLIConnection.hpp"

namespace wm {

CLIClientWait::CLIClientWait(const CLIConnection& connection, std::chrono::milliseconds replyWithin)
    : connection_(connection), arrival_(Clock::now()),
      replyBy_(replyWithin.count() > 0 ? arrival_ + replyWithin : Clock::time_point::max()) {}

std::chrono::milliseconds CLIClientWait::remaining() const {
    // With no limit, the largest duration is reported.
    if (replyBy_ == Clock::time_point::max())
        return std::chrono::milliseconds::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(replyBy_ - Clock::now());
}

bool CLIClientWait::stillWaits() const {
    return Clock::now() < replyBy_ && !connection_.peerClosed();
}

} // namespace wm
