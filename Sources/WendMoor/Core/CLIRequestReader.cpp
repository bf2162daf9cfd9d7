/*
 * Reads one connection's requests on its reader thread. `readLines` pulls chunks through
 * `readSome` into a `LineSplitter` and hands each whole line to the handler, stopping as soon as
 * the handler returns false. Until some handler keeps the connection open, reads share one
 * deadline counted from the start; after that they wait without limit. End of input calls
 * `finish`, so queued lines are still written; a failed or timed-out read drops the connection.
 */
#include "CLIRequestReader.hpp"

#include "CLIConnection.hpp"

#include <CLIProtocol.hpp>
#include <DiagnosticLog.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm::CLIRequestReader {

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

// What a read of the connection's reader gave.
enum class ReadResult { data, end, failed, timedOut };

// Reads once, waiting at most until `deadline` when one is given.
ReadResult readSome(int fd, char* buffer, std::size_t size, ssize_t& count,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return ReadResult::timedOut;
            pollfd entry{fd, POLLIN, 0};
            int ready =
                ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
            // A poll that times out loops back. Once the deadline has passed, the next round
            // returns `timedOut`.
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            if (ready < 0)
                return ReadResult::failed;
        }
        // With no deadline, this `read` blocks until data or end of input.
        count = ::read(fd, buffer, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0)
            return ReadResult::end;
        return count < 0 ? ReadResult::failed : ReadResult::data;
    }
}

} // namespace

void readLines(CLIConnection& connection, std::chrono::milliseconds readTimeout,
               std::size_t maxLineBytes, const LineHandler& handle) {
    LineSplitter splitter;
    // Large enough that a long request (a notes text of megabytes) arrives
    // in few reads on a busy machine too.
    std::vector<char> buffer(kReadBytes);
    bool open = true, kept = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // A zero read time-out means no deadline at all.
    if (readTimeout.count() > 0)
        deadline = std::chrono::steady_clock::now() + readTimeout;
    while (open) {
        ssize_t n = 0;
        ReadResult result = readSome(connection.fd(), buffer.data(), buffer.size(), n,
                                     kept ? std::nullopt : deadline);
        if (result == ReadResult::end) {
            connection.finish();
            break;
        }
        if (result != ReadResult::data) {
            if (result == ReadResult::timedOut)
                logLine("CLIServer", "no whole request within " +
                                         std::to_string(readTimeout.count()) +
                                         " ms: the connection is closed");
            connection.drop();
            break;
        }
        for (const auto& line :
             splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            open = handle(line);
            // `kept` never returns to false, so the deadline never comes back.
            kept = kept || open;
            if (!open)
                break;
        }
        // An unfinished line longer than `maxLineBytes` is handed to the handler through
        // `takePending`, so the pending text does not keep growing without a newline.
        if (open && splitter.pending().size() > maxLineBytes)
            open = handle(splitter.takePending());
    }
}

} // namespace wm::CLIRequestReader
