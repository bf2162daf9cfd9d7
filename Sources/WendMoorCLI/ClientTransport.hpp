// The client's side of the socket: one connection to the application, its
// line reading and writing, and the one-request exchange every command uses.
#pragma once

#include "CLIProtocol.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace wm {

// How long connecting, sending a request and each read of an ordinary
// reply may wait (a frozen application must not hold the client).
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(5);

// Bytes asked for by each read of the socket.
inline constexpr std::size_t kReadChunkSize = 4096;

// One connected stream socket to the application's socket path.
class ClientConnection {
  public:
    // Connects to CLISocket::path(), waiting at most `limit` (also the limit
    // of every later write). On failure the reason is already written to
    // standard error and nullopt comes back (the command then exits 1).
    static std::optional<ClientConnection> open(std::chrono::milliseconds limit = kRequestTimeout);

    ClientConnection(ClientConnection&& other) noexcept;
    ClientConnection& operator=(ClientConnection&&) = delete;
    ClientConnection(const ClientConnection&) = delete;
    ~ClientConnection();

    // Every read waits at most this long; failures are ignored.
    void setReceiveTimeout(std::chrono::milliseconds limit);
    // Reads give up once this moment has passed; none: no such bound.
    void setReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
        readDeadline_ = deadline;
    }

    // While reading, also give up once standard output can take no more.
    void watchOutput() { watchOutput_ = true; }
    bool outputGone() const { return outputGone_; }
    // The last read gave up because the read deadline had passed.
    bool readTimedOut() const { return readTimedOut_; }

    // Writes the request as one compact JSON line; false when the peer has
    // gone or the write could not go on within the limit.
    bool writeLine(const CLIRequest& request);

    // The next line without its line feed, the bytes as received; at the end
    // of the stream (or an error, or the time-out) the pending bytes as a last
    // line, or nullopt when none are pending.
    std::optional<std::string> readLine();

  private:
    explicit ClientConnection(int fd) : fd_(fd) {}
    // Waits until the socket has data; false when standard output went away
    // or the read deadline passed.
    bool waitForData();

    int fd_ = -1;
    LineSplitter splitter_;
    std::deque<std::string> lines_;
    bool watchOutput_ = false;
    bool outputGone_ = false;
    bool readTimedOut_ = false;
    std::optional<std::chrono::steady_clock::time_point> readDeadline_;
};

// Message of every request that went unanswered.
inline constexpr const char* kNoResponseMessage = "no response from app (is it running?)";

// One request, one reply. nullopt when the connection could not be made (the
// reason is already on standard error); an unanswered request or an
// undecodable reply comes back as a failure response.
// `limit` bounds the connect, the write and each read.
std::optional<CLIResponse> sendOne(const CLIRequest& request,
                                   std::chrono::milliseconds limit = kRequestTimeout);

// Writes "error: " and the reply's message (or "unknown") on standard error;
// returns the exit status 1.
int fail(const CLIResponse& response);

} // namespace wm
