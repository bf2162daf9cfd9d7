// JSON text helpers shared by the protocol, the state file and the client.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace wm {

// Compact JSON with "/" escaped as "\/"; invalid UTF-8 inside strings is
// replaced with U+FFFD instead of thrown.
std::string compactJSON(const nlohmann::json& value);

// Indented (two spaces) JSON with the solidus escaped; nlohmann's objects
// keep their keys sorted, so the output is sorted too.
std::string prettyJSON(const nlohmann::json& value);

// Parses without throwing; a discarded value means the text was unreadable
// (bad JSON or invalid UTF-8).
nlohmann::json parseJSON(std::string_view text);

// Appends `text` as a JSON string: the same escapes as compactJSON ("/" as
// "\/", control characters escaped), invalid UTF-8 replaced by U+FFFD.
void appendJSONString(std::string& out, std::string_view text);

// True when the bytes form valid UTF-8.
bool isValidUTF8(std::string_view bytes);

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUTF8(std::string_view bytes);

} // namespace wm
