// The records that cross the socket between the application and the client,
// their JSON form and the line framing. Both programs link this library, so
// neither has a second description of the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm {

struct CellInfo {
    std::string id;
    std::string ref;
    int64_t index = 0;
    std::string type;
    std::optional<std::string> cwd;
    std::optional<bool> isRunning;
    bool focused = false;

    CellInfo() = default;
    CellInfo(std::string id, std::string ref, int64_t index, std::string type,
             std::optional<std::string> cwd, std::optional<bool> isRunning, bool focused);
};

struct RowInfo {
    std::string id;
    int64_t index = 0;
    std::string title;
    bool focused = false;
    std::vector<CellInfo> cells;

    RowInfo() = default;
    RowInfo(std::string id, int64_t index, std::string title, bool focused,
            std::vector<CellInfo> cells);
};

struct EventInfo {
    std::string kind;
    std::optional<std::string> cellID;
    std::optional<std::string> rowID;

    EventInfo() = default;
    EventInfo(std::string kind, std::optional<std::string> cellID = std::nullopt,
              std::optional<std::string> rowID = std::nullopt);
};

struct CLIRequest {
    std::string kind;
    std::optional<std::string> cell;
    std::optional<std::string> row;
    std::optional<std::string> text;
    // "send": keys pressed before the text is typed ...
    std::optional<std::vector<std::string>> keys;
    std::optional<int64_t> scrollback;
    std::optional<std::string> cellType;
    // ... and keys pressed after it ("keysAfter"), in the same request, so
    // that a command line and its Enter reach the terminal as one. A peer
    // that does not know the member ignores it.
    std::optional<std::vector<std::string>> keysAfter;

    CLIRequest() = default;
    CLIRequest(std::string kind, std::optional<std::string> cell = std::nullopt,
               std::optional<std::string> row = std::nullopt,
               std::optional<std::string> text = std::nullopt,
               std::optional<std::vector<std::string>> keys = std::nullopt,
               std::optional<int64_t> scrollback = std::nullopt,
               std::optional<std::string> cellType = std::nullopt,
               std::optional<std::vector<std::string>> keysAfter = std::nullopt);
};

struct CLIResponse {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::vector<RowInfo>> rows;
    std::optional<std::string> text;
    std::optional<CellInfo> cell;
    std::optional<EventInfo> event;

    CLIResponse() = default;
    CLIResponse(bool ok, std::optional<std::string> error = std::nullopt,
                std::optional<std::vector<RowInfo>> rows = std::nullopt,
                std::optional<std::string> text = std::nullopt,
                std::optional<CellInfo> cell = std::nullopt,
                std::optional<EventInfo> event = std::nullopt);

    // A bare success: `ok` true and nothing else.
    static CLIResponse okEmpty();
    // A failure carrying only its message.
    static CLIResponse failure(std::string message);
};

// Compact JSON of one record (no spaces, no line feeds, "/" written as "\/").
// Text that is not valid UTF-8 is replaced, never thrown.
std::string encode(const CLIRequest& request);
std::string encode(const CLIResponse& response);
std::string encode(const RowInfo& row);
std::string encode(const CellInfo& cell);
std::string encode(const EventInfo& event);

// One line of the wire: the compact record followed by a single line feed.
std::string encodeLine(const CLIRequest& request);
std::string encodeLine(const CLIResponse& response);

// Deepest nesting of arrays and objects a request line may hold.
inline constexpr std::size_t kMaxRequestDepth = 16;

// Strict reading: a missing, null or mistyped required field, a mistyped
// optional field, invalid JSON or invalid UTF-8 gives nullopt.
std::optional<CLIRequest> decodeRequest(std::string_view json);
std::optional<CLIResponse> decodeResponse(std::string_view json);
std::optional<CellInfo> decodeCellInfo(std::string_view json);

// A decimal integer as cell references and "--scrollback" write it: one
// optional sign, then digits only, fitting 64 bits; nullopt otherwise.
std::optional<int64_t> parseInteger(std::string_view text);

// Cuts a byte stream at line feeds; bytes after the last line feed wait for
// the next feed.
class LineSplitter {
  public:
    // Appends bytes and returns every line completed by them, without the
    // line feed.
    std::vector<std::string> feed(std::string_view bytes);
    // Bytes received after the last line feed.
    const std::string& pending() const { return pending_; }
    // Takes the pending bytes (a last line without its line feed).
    std::string takePending();

  private:
    std::string pending_;
};

} // namespace wm
