/*
 * Turns nlohmann values into JSON text with every solidus escaped, and checks, repairs and escapes
 * UTF-8 by hand. compactJSON and prettyJSON let the library replace bad UTF-8, then pass the text
 * through escapeSolidus. appendJSONString writes a single string directly with the same escapes.
 * isValidUTF8, sanitizeUTF8 and appendJSONString all walk the bytes with utf8SequenceLength, which
 * rejects overlong forms, surrogates and code points above U+10FFFF.
 */
#include "JSONText.hpp"

namespace wm {

namespace {

// Writes "/" as "\/". JSON text carries "/" only inside strings, so a plain
// substitution over the whole text is exact.
std::string escapeSolidus(std::string_view json) {
    std::size_t slash = json.find('/');
    if (slash == std::string_view::npos)
        return std::string(json);
    std::string out;
    // Each escape adds one byte, so 64 escapes fit before the buffer has to grow; more are still
    // handled by append.
    out.reserve(json.size() + 64);
    std::size_t start = 0;
    // For the text "a/b" (quotes included), the slash is at 2: the loop copies "a, adds \/ and
    // resumes at 3, and the tail b" is appended after the loop.
    for (; slash != std::string_view::npos; slash = json.find('/', start)) {
        out.append(json.substr(start, slash - start));
        out += "\\/";
        start = slash + 1;
    }
    out.append(json.substr(start));
    return out;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t len;
    // lo and hi bound only the second byte. The narrower ranges set below exclude overlong forms
    // (E0, F0), UTF-16 surrogates (ED) and code points past U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        // Continuation bytes 0x80 to 0xBF, and the leads 0xC0, 0xC1 and 0xF5 to 0xFF, can never
        // start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so the bytes after i are read only
    // when they exist.
    if (i + len > s.size())
        return 0;
    // For E0 80 80, the second byte 0x80 is below 0xA0 (the overlong three-byte form of U+0000),
    // so the result is 0.
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return len;
}

} // namespace

std::string compactJSON(const nlohmann::json& value) {
    return escapeSolidus(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string prettyJSON(const nlohmann::json& value) {
    return escapeSolidus(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::json parseJSON(std::string_view text) {
    // The final false turns exceptions off, so bad input yields a discarded value. The null
    // callback keeps every parsed value.
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

bool isValidUTF8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = utf8SequenceLength(bytes, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string sanitizeUTF8(std::string_view bytes) {
    // Valid input, the common case, is copied once without a second walk.
    if (isValidUTF8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = utf8SequenceLength(bytes, i);
        // Each invalid byte becomes one U+FFFD and the walk resumes at the next byte. So C3 28
        // becomes U+FFFD followed by "(", since 0x28 is not a continuation byte.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

void appendJSONString(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    // Valid characters are copied in runs by flush rather than one by one; run marks where the
    // pending run begins.
    auto flush = [&](std::size_t end) { out.append(text.substr(run, end - run)); };
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Valid multibyte sequences stay in the pending run. Only an invalid byte flushes the run
        // and is replaced by U+FFFD.
        if (c >= 0x80) {
            std::size_t len = utf8SequenceLength(text, i);
            if (len == 0) {
                flush(i);
                out += "\xEF\xBF\xBD";
                run = ++i;
            } else {
                i += len;
            }
            continue;
        }
        // Printable ASCII other than the three escaped characters also stays in the run.
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') {
            ++i;
            continue;
        }
        flush(i);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
        // The escaped byte is done, so the next run starts after it.
        run = ++i;
    }
    flush(text.size());
    out += '"';
}

} // namespace wm
