// How long the client of one socket request still waits for its reply.
//
// The client gives up on a reply that has not come 5 s after its request;
// the server counts its own, shorter limit from the request's arrival, so a
// reply sent within it still finds the client. A request is carried out only
// while its client still waits: each step that changes something checks
// `stillWaits` right before it, and one whose client has gone, or whose
// reply could no longer come in time, changes nothing.
#pragma once

#include <chrono>

namespace wm {

class CLIConnection;

class CLIClientWait {
  public:
    using Clock = std::chrono::steady_clock;

    // The request arrived now; its reply is due within `replyWithin` (zero:
    // no limit).
    CLIClientWait(const CLIConnection& connection, std::chrono::milliseconds replyWithin);

    Clock::time_point arrival() const { return arrival_; }
    // The latest moment to send the reply.
    Clock::time_point replyBy() const { return replyBy_; }
    // Time left until `replyBy` (zero or less once it has passed).
    std::chrono::milliseconds remaining() const;
    // True while the client is still connected and its reply can still come
    // in time. Any thread.
    bool stillWaits() const;

  private:
    const CLIConnection& connection_;
    Clock::time_point arrival_;
    Clock::time_point replyBy_;
};

} // namespace wm
