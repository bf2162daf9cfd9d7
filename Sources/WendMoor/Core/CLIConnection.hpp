// One accepted client connection of the socket server: its descriptor, the
// writing of its reply lines and, once it watches, its queue of event lines.
//
// Thread rules:
//  - The descriptor is closed only by the destructor, so a connection object
//    that is still referenced never writes to a reused descriptor number.
//  - Before it watches, the reader thread writes replies directly. From the
//    moment it watches (set on the main thread while the reader waits for that
//    step), every line goes through the queue and one writer thread writes
//    them whole and in order.
//  - `post` is called on the main thread and never blocks on the socket. Each
//    event line carries a whole snapshot, so a newer one takes the place of
//    an event still waiting: a watcher that falls behind (a paused pager) is
//    kept, and gets the newest snapshot once it reads again. Its writer waits
//    for it without a time-out; replies stay in order, and a peer that piles
//    up unread replies beyond a bound is dropped.
//  - `mutex_` is never held while writing, nor while another lock is taken.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace wm {

class CLIConnection : public std::enable_shared_from_this<CLIConnection> {
  public:
    using Line = std::shared_ptr<const std::string>;

    // Bytes waiting for one watcher before it is dropped.
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

    // A write that makes no progress for `sendTimeout` (the peer stopped
    // reading) ends the connection; zero waits for ever.
    CLIConnection(int fd, std::chrono::milliseconds sendTimeout);
    ~CLIConnection();
    CLIConnection(const CLIConnection&) = delete;
    CLIConnection& operator=(const CLIConnection&) = delete;

    int fd() const { return fd_; }

    // Any thread: true once the peer has closed its end (or the connection
    // was dropped), so that no reply can reach it any more. A peer that only
    // shut its sending side still reads its reply.
    bool peerClosed() const;

    // Reader thread: writes one reply line, directly or through the queue.
    // With `last`, nothing is queued after it and the writer ends once it is
    // written.
    void reply(const std::string& line, bool last);

    // Writes a short line if the socket takes it at once, never waiting; for
    // a connection refused as it is accepted.
    void replyAtOnce(const std::string& line);

    // Main thread: queues the first line of a watch and starts the writer.
    // False when no writer thread can be made: nothing is queued and replies
    // are still written directly.
    bool beginWatching(Line first);
    // Main thread: queues an event line, in place of an event line still
    // waiting. False when the connection is no longer taking lines.
    bool post(const Line& line);
    // Any thread: the connection watches (its lines go through the queue).
    bool watching() const { return watching_; }

    // Ends the connection: lines not yet written are dropped, and the reader
    // and the writer wake up.
    void drop();
    // The peer sent its last byte: no further lines are taken, and those
    // already queued are still written before the connection closes.
    void finish();
    // The server is going: a watcher is dropped; any other connection stops
    // reading but still writes the reply to the request it is handling.
    void stopReading();

  private:
    // One queued line; an event may be replaced by a newer one.
    struct Queued {
        Line line;
        bool event = false;
    };

    void writerLoop();
    // Writes the whole line; false when the peer went, or, unless `patient`,
    // stalled for the send time-out.
    bool write(std::string_view line, bool patient = false);
    bool enqueueLocked(Line line, bool event = false);
    bool isDropped();

    const int fd_;
    const std::chrono::milliseconds sendTimeout_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    std::size_t queuedBytes_ = 0;
    std::atomic<bool> watching_{false}; // set under mutex_
    bool ending_ = false;               // no further lines are taken; the writer drains
    bool dropped_ = false;              // lines not yet written are thrown away
};

} // namespace wm
