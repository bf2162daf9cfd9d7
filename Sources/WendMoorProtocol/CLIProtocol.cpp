/*
 * Turns the socket records into compact JSON and back, and frames them as lines. Writing appends
 * members straight to a string through ObjectWriter, with each caller listing keys in byte order.
 * Replies and cells are read by parsing the whole text and then checking each member under the
 * required and optional rules. Requests instead stream through RequestReader, which keeps only
 * known members and caps nesting. parseInteger reads command-line integers, and LineSplitter cuts
 * received bytes into lines.
 */
#include "CLIProtocol.hpp"

#include "JSONText.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

using nlohmann::json;

namespace wm {

// Memberwise constructors: string, vector and optional arguments are taken by value and moved into
// place.
CellInfo::CellInfo(std::string id, std::string ref, int64_t index, std::string type,
                   std::optional<std::string> cwd, std::optional<bool> isRunning, bool focused)
    : id(std::move(id)), ref(std::move(ref)), index(index), type(std::move(type)),
      cwd(std::move(cwd)), isRunning(isRunning), focused(focused) {}

RowInfo::RowInfo(std::string id, int64_t index, std::string title, bool focused,
                 std::vector<CellInfo> cells)
    : id(std::move(id)), index(index), title(std::move(title)), focused(focused),
      cells(std::move(cells)) {}

EventInfo::EventInfo(std::string kind, std::optional<std::string> cellID,
                     std::optional<std::string> rowID)
    : kind(std::move(kind)), cellID(std::move(cellID)), rowID(std::move(rowID)) {}

CLIRequest::CLIRequest(std::string kind, std::optional<std::string> cell,
                       std::optional<std::string> row, std::optional<std::string> text,
                       std::optional<std::vector<std::string>> keys,
                       std::optional<int64_t> scrollback, std::optional<std::string> cellType,
                       std::optional<std::vector<std::string>> keysAfter)
    : kind(std::move(kind)), cell(std::move(cell)), row(std::move(row)), text(std::move(text)),
      keys(std::move(keys)), scrollback(scrollback), cellType(std::move(cellType)),
      keysAfter(std::move(keysAfter)) {}

CLIResponse::CLIResponse(bool ok, std::optional<std::string> error,
                         std::optional<std::vector<RowInfo>> rows, std::optional<std::string> text,
                         std::optional<CellInfo> cell, std::optional<EventInfo> event)
    : ok(ok), error(std::move(error)), rows(std::move(rows)), text(std::move(text)),
      cell(std::move(cell)), event(std::move(event)) {}

// Encodes as {"ok":true}, since every optional member is left empty.
CLIResponse CLIResponse::okEmpty() {
    return CLIResponse(true);
}

// Encodes as {"error":message,"ok":false}.
CLIResponse CLIResponse::failure(std::string message) {
    return CLIResponse(false, std::move(message));
}

// ---- writing ---------------------------------------------------------------
//
// The records are written straight into the output, keys in byte order (the
// order nlohmann's objects keep, so the text equals what compactJSON makes).

namespace {

// Braces an object for its lifetime: the constructor writes { and the destructor writes }, so the
// object closes when the writer leaves scope, after anything nested through key(). Members come
// out in call order, and first_ decides where commas go.
class ObjectWriter {
  public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }

    // Returns the output so the caller appends the value right after the colon. The name is
    // written unescaped, so only plain literal names fit.
    std::string& key(const char* name) {
        if (!first_)
            out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return out_;
    }
    void text(const char* name, std::string_view value) { appendJSONString(key(name), value); }
    void flag(const char* name, bool value) { key(name) += value ? "true" : "false"; }
    void integer(const char* name, int64_t value) { key(name) += std::to_string(value); }
    // An empty optional leaves the member out altogether rather than writing null.
    template <typename T> void optionalText(const char* name, const std::optional<T>& value) {
        if (value)
            text(name, *value);
    }

  private:
    std::string& out_;
    bool first_ = true;
};

// Writes `items` as a JSON array, each through `writeItem`.
template <typename T, typename F>
void writeArray(std::string& out, const std::vector<T>& items, F writeItem) {
    // Commas go before every item but the first; an empty vector gives [].
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        writeItem(out, items[i]);
    }
    out += ']';
}

// Keys in byte order: cwd, focused, id, index, isRunning, ref, type. An unset cwd or isRunning is
// left out.
void write(std::string& out, const CellInfo& c) {
    ObjectWriter o(out);
    o.optionalText("cwd", c.cwd);
    o.flag("focused", c.focused);
    o.text("id", c.id);
    o.integer("index", c.index);
    if (c.isRunning)
        o.flag("isRunning", *c.isRunning);
    o.text("ref", c.ref);
    o.text("type", c.type);
}

void write(std::string& out, const RowInfo& r) {
    ObjectWriter o(out);
    // "cells" sorts before "focused", so the list comes first; a row without cells writes
    // "cells":[].
    writeArray(o.key("cells"), r.cells, [](std::string& out, const CellInfo& c) { write(out, c); });
    o.flag("focused", r.focused);
    o.text("id", r.id);
    o.integer("index", r.index);
    o.text("title", r.title);
}

void write(std::string& out, const EventInfo& e) {
    ObjectWriter o(out);
    o.optionalText("cellID", e.cellID);
    o.text("kind", e.kind);
    o.optionalText("rowID", e.rowID);
}

// "cell" precedes "cellType" and "keysAfter" precedes "kind" in byte order; kind is always
// written, even when empty.
void write(std::string& out, const CLIRequest& r) {
    ObjectWriter o(out);
    o.optionalText("cell", r.cell);
    o.optionalText("cellType", r.cellType);
    if (r.keys)
        writeArray(o.key("keys"), *r.keys, appendJSONString);
    if (r.keysAfter)
        writeArray(o.key("keysAfter"), *r.keysAfter, appendJSONString);
    o.text("kind", r.kind);
    o.optionalText("row", r.row);
    if (r.scrollback)
        o.integer("scrollback", *r.scrollback);
    o.optionalText("text", r.text);
}

// Order: cell, error, event, ok, rows, text; only ok is always present.
void write(std::string& out, const CLIResponse& r) {
    ObjectWriter o(out);
    if (r.cell)
        write(o.key("cell"), *r.cell);
    o.optionalText("error", r.error);
    if (r.event)
        write(o.key("event"), *r.event);
    o.flag("ok", r.ok);
    if (r.rows)
        writeArray(o.key("rows"), *r.rows,
                   [](std::string& out, const RowInfo& row) { write(out, row); });
    o.optionalText("text", r.text);
}

template <typename Record> std::string encodeRecord(const Record& record, std::size_t reserve) {
    std::string out;
    // Only a capacity hint; the string grows past it when needed.
    out.reserve(reserve);
    write(out, record);
    return out;
}

} // namespace

std::string encode(const CLIRequest& request) {
    // The guess grows with the free text: a 1000-byte text reserves 1064 bytes.
    return encodeRecord(request, 64 + (request.text ? request.text->size() : 0));
}
std::string encode(const CLIResponse& response) {
    // A reply with text gets 256 more, so a 1000-byte text reserves 1320.
    return encodeRecord(response, 64 + (response.text ? response.text->size() + 256 : 0));
}
std::string encode(const RowInfo& row) {
    return encodeRecord(row, 256);
}
std::string encode(const CellInfo& cell) {
    return encodeRecord(cell, 192);
}
std::string encode(const EventInfo& event) {
    return encodeRecord(event, 32);
}

std::string encodeLine(const CLIRequest& request) {
    // The compact record holds no raw line feed, so this one ends the frame that LineSplitter cuts
    // at.
    return encode(request) + '\n';
}
std::string encodeLine(const CLIResponse& response) {
    std::string line = encode(response);
    line += '\n';
    return line;
}

// ---- reading ---------------------------------------------------------------

namespace {

// Each reader returns false when the member makes the record unreadable.
// Required: present, not null, right type. Optional: absent or null reads as
// absent; any other wrong type is unreadable.

bool readValue(const json& v, std::string& out) {
    // No conversion: a number or boolean where text is required makes the record unreadable.
    if (!v.is_string())
        return false;
    out = v.get<std::string>();
    return true;
}

bool readValue(const json& v, bool& out) {
    if (!v.is_boolean())
        return false;
    out = v.get<bool>();
    return true;
}

bool readValue(const json& v, int64_t& out) {
    // The library keeps non-negative integers as unsigned, so those take the second branch; floats
    // such as 1.0 fit neither branch and fail.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        // 9223372036854775807 reads, while 9223372036854775808 is refused.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    return false;
}

// The records, read as values so a list of them reads like any other list.
bool readValue(const json& o, CellInfo& c);
bool readValue(const json& o, RowInfo& r);
bool readValue(const json& o, EventInfo& e);

template <typename T> bool readValue(const json& v, std::vector<T>& out) {
    if (!v.is_array())
        return false;
    // Cleared first, and each item is read into a fresh value; one bad item fails the whole list.
    out.clear();
    for (const auto& item : v) {
        T value{};
        if (!readValue(item, value))
            return false;
        out.push_back(std::move(value));
    }
    return true;
}

template <typename T> bool requiredField(const json& o, const char* key, T& out) {
    // A null member fails too, since no reader above accepts null.
    auto it = o.find(key);
    return it != o.end() && readValue(*it, out);
}

template <typename T> bool optionalField(const json& o, const char* key, std::optional<T>& out) {
    auto it = o.find(key);
    // Resets the output so a reused record keeps no earlier value.
    if (it == o.end() || it->is_null()) {
        out.reset();
        return true;
    }
    T value{};
    if (!readValue(*it, value))
        return false;
    out = std::move(value);
    return true;
}

bool readValue(const json& o, CellInfo& c) {
    // The first failing member stops the chain and leaves the record half filled, and decodeRecord
    // then discards it. Members not named here are ignored.
    return o.is_object() && requiredField(o, "id", c.id) && requiredField(o, "ref", c.ref) &&
           requiredField(o, "index", c.index) && requiredField(o, "type", c.type) &&
           optionalField(o, "cwd", c.cwd) && optionalField(o, "isRunning", c.isRunning) &&
           requiredField(o, "focused", c.focused);
}

bool readValue(const json& o, RowInfo& r) {
    return o.is_object() && requiredField(o, "id", r.id) && requiredField(o, "index", r.index) &&
           requiredField(o, "title", r.title) && requiredField(o, "focused", r.focused) &&
           requiredField(o, "cells", r.cells);
}

bool readValue(const json& o, EventInfo& e) {
    return o.is_object() && requiredField(o, "kind", e.kind) &&
           optionalField(o, "cellID", e.cellID) && optionalField(o, "rowID", e.rowID);
}

bool readValue(const json& o, CLIResponse& r) {
    // Only ok is required: {"ok":true} reads, {"error":"x"} does not.
    return o.is_object() && requiredField(o, "ok", r.ok) && optionalField(o, "error", r.error) &&
           optionalField(o, "rows", r.rows) && optionalField(o, "text", r.text) &&
           optionalField(o, "cell", r.cell) && optionalField(o, "event", r.event);
}

/*
 * Reads a request without building what it does not know: unknown members
 * are checked for well-formed JSON and skipped, so memory stays near the
 * size of the known fields, and nesting deeper than kMaxRequestDepth is
 * refused before it costs anything. The outcome equals reading the whole
 * document and taking the known members (the last of a repeated member
 * counts; null reads as absent).
 */
class RequestReader : public nlohmann::json_sax<json> {
  public:
    // Filled member by member as events arrive; meaningful only after a successful parse.
    CLIRequest request;
    // True only when the latest "kind" member was text; decodeRequest refuses the request
    // otherwise.
    bool sawKind = false;

    // Every value event becomes a Value for scalar(); booleans and floats carry no payload, since
    // no known member takes them.
    bool null() override { return scalar(Value::of(Value::Kind::null)); }
    bool boolean(bool) override { return scalar(Value::of(Value::Kind::other)); }
    bool number_integer(number_integer_t value) override {
        Value number = Value::of(Value::Kind::integer);
        number.integer = value;
        return scalar(std::move(number));
    }
    bool number_unsigned(number_unsigned_t value) override {
        // Too large for int64_t, so it is kept as other and scrollback refuses it, as readValue
        // does for replies.
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return scalar(Value::of(Value::Kind::other));
        return number_integer(static_cast<int64_t>(value));
    }
    bool number_float(number_float_t, const string_t&) override {
        return scalar(Value::of(Value::Kind::other));
    }
    bool string(string_t& value) override {
        Value text = Value::of(Value::Kind::text);
        text.text = std::move(value);
        return scalar(std::move(text));
    }
    bool binary(binary_t&) override { return false; }
    // Only the request object's own keys are kept, so keys inside nested values leave member_
    // naming the outer member.
    bool key(string_t& name) override {
        if (depth_ == 1)
            member_ = name;
        return true;
    }
    bool start_object(std::size_t) override {
        // The request object itself enters at depth 1 without the checks in open().
        if (depth_ == 0) {
            ++depth_;
            return true;
        }
        return open(false);
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        // A top-level array is refused; the request must be an object.
        if (depth_ == 0)
            return false;
        return open(true);
    }
    bool end_array() override { return close(); }
    // Returning false stops sax_parse, which then reports failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    struct Value {
        // Kind tells assign() which members the value may fill; other stands for booleans, floats
        // and integers beyond int64_t.
        enum class Kind { null, text, integer, other } kind = Kind::null;
        std::string text;
        int64_t integer = 0;

        static Value of(Kind kind) {
            Value value;
            value.kind = kind;
            return value;
        }
    };

    // A value directly in the request object, or a key name in its list.
    bool scalar(Value value) {
        // A bare scalar as the whole document is refused.
        if (depth_ == 0)
            return false;
        // Inside a key list only strings are allowed, so "keys":["a",1] fails.
        if (keyList_ && depth_ == 2) {
            if (value.kind != Value::Kind::text)
                return false;
            (*keyList_)->push_back(std::move(value.text));
            return true;
        }
        // Values deeper than depth 1 belong to unknown members and are skipped; only a member's
        // own scalar reaches assign().
        return depth_ > 1 || assign(std::move(value));
    }

    bool assign(Value value) {
        const bool null = value.kind == Value::Kind::null;
        const bool text = value.kind == Value::Kind::text;
        if (member_ == "kind") {
            // Set from the latest occurrence, so a repeated kind counts as its last one; a
            // non-text kind aborts the parse.
            sawKind = text;
            request.kind = std::move(value.text);
            return text;
        }
        // A key list given as a scalar: null clears it, and anything else, such as "keys":"Enter",
        // fails.
        if (auto* list = keyListNamed(member_)) {
            list->reset();
            return null;
        }
        if (member_ == "scrollback") {
            if (null)
                request.scrollback.reset();
            else if (value.kind == Value::Kind::integer)
                request.scrollback = value.integer;
            // Null clears, an integer sets, and anything else, such as a string or float, fails.
            return null || value.kind == Value::Kind::integer;
        }
        const std::pair<const char*, std::optional<std::string>*> texts[] = {
            {"cell", &request.cell},
            {"row", &request.row},
            {"text", &request.text},
            {"cellType", &request.cellType}};
        // For the four text members: null clears, text sets, and any other scalar fails.
        for (auto [name, field] : texts) {
            if (member_ != name)
                continue;
            if (null)
                field->reset();
            else if (text)
                *field = std::move(value.text);
            return null || text;
        }
        return true; // a member the request does not know
    }

    bool open(bool array) {
        // The request object counts as depth 1, so at most 15 levels may nest inside it.
        if (++depth_ > kMaxRequestDepth)
            return false;
        if (auto* list = keyListNamed(member_); depth_ == 2 && list) {
            if (!array)
                return false;
            // emplace starts an empty list, so a repeated keys member replaces the earlier one
            // rather than adding to it.
            keyList_ = list;
            keyList_->emplace();
            return true;
        }
        // kind may not be an array or object.
        if (depth_ == 2 && member_ == "kind")
            return false;
        if (depth_ == 2 && isKnownMember())
            return false;
        // Containers inside a key list are refused, as in "keys":[["a"]]; those inside unknown
        // members are walked and dropped.
        return !(keyList_ && depth_ > 2);
    }

    bool close() {
        // Leaving depth 2 closes whatever value a member held, ending any key list.
        if (depth_ == 2)
            keyList_ = nullptr;
        --depth_;
        return true;
    }

    bool isKnownMember() const {
        // kind and the key lists are handled in open() before this check.
        for (const char* name : {"cell", "row", "text", "scrollback", "cellType"})
            if (member_ == name)
                return true;
        return false;
    }

    // The request's list of key names that a member of this name holds.
    std::optional<std::vector<std::string>>* keyListNamed(const std::string& name) {
        // Points into request, so changes through it land in the result; any other name gives
        // null.
        if (name == "keys")
            return &request.keys;
        if (name == "keysAfter")
            return &request.keysAfter;
        return nullptr;
    }

    // 0 outside the request, 1 inside its object, 2 inside a member's array or object, and so on.
    std::size_t depth_ = 0;
    // The latest key seen at depth 1.
    std::string member_;
    // The key list being read, while inside its array.
    std::optional<std::vector<std::string>>* keyList_ = nullptr;
};

template <typename T> std::optional<T> decodeRecord(std::string_view text) {
    // A NUL byte is never part of JSON text; the reader would take it for
    // the end of the input.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // A discarded value marks text that did not parse.
    json parsed = parseJSON(text);
    if (parsed.is_discarded())
        return std::nullopt;
    // Default-built, then filled by the readValue overload for T.
    T record;
    if (!readValue(parsed, record))
        return std::nullopt;
    return record;
}

} // namespace

std::optional<CLIRequest> decodeRequest(std::string_view j) {
    // Same NUL rule as decodeRecord.
    if (j.find('\0') != std::string_view::npos)
        return std::nullopt;
    RequestReader reader;
    // A parse that finishes without a text kind, such as {}, is refused. sax_parse also refuses
    // text trailing the object.
    if (!json::sax_parse(j.begin(), j.end(), &reader) || !reader.sawKind)
        return std::nullopt;
    return std::move(reader.request);
}
std::optional<CLIResponse> decodeResponse(std::string_view j) {
    return decodeRecord<CLIResponse>(j);
}
std::optional<CellInfo> decodeCellInfo(std::string_view j) {
    return decodeRecord<CellInfo>(j);
}

// ---- numbers ---------------------------------------------------------------

std::optional<int64_t> parseInteger(std::string_view text) {
    // For example, "+12" reads 12 and "-5" reads -5. "-", "" and "1a" fail here, while twenty
    // nines pass the digit check but fail from_chars as out of range.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // The empty check comes before text.front() below, which needs at least one character.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a leading minus (so INT64_MIN still fits) but no plus.
    std::string_view number = text.front() == '+' ? digits : text;
    int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // An out-of-range value comes back as an error here.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

// ---- framing ---------------------------------------------------------------

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    // Feeding "a\nb" returns ["a"] and keeps "b"; then feeding "c\n" returns ["bc"]. Feeding
    // "\n\n" gives two empty lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n')
            continue;
        pending_.append(bytes.substr(start, i - start));
        lines.push_back(std::move(pending_));
        // A moved-from string has unspecified contents, so it is cleared before reuse.
        pending_.clear();
        start = i + 1;
    }
    pending_.append(bytes.substr(start));
    return lines;
}

std::string LineSplitter::takePending() {
    std::string out = std::move(pending_);
    // Cleared for the same reason, so a second call returns an empty string.
    pending_.clear();
    return out;
}

} // namespace wm
