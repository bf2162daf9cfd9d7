/*
 * Makes, reads and prints 16-byte random UUIDs, and uses their text to name and recognise the tmux
 * sessions of terminal cells. random() fills the bytes from the kernel and then stamps the version
 * and variant bits. parse() and text() convert between the bytes and the 36-character form;
 * parse() accepts either case, but text() always writes upper case. isCellSessionName() relies on
 * that difference: only a name that survives a parse and print round trip unchanged counts as one
 * of ours. The std::hash specialisation folds the two 8-byte halves into one word.
 */
#include "Uuid.hpp"

#include <sys/random.h>

#include <cstring>
#include <random>

namespace wm {

Uuid Uuid::random() {
    Uuid id;
    auto* data = id.bytes_.data();
    // A failed or short getrandom() read falls back to std::random_device, keeping one byte of
    // each value it returns.
    if (getrandom(data, id.bytes_.size(), 0) != static_cast<ssize_t>(id.bytes_.size())) {
        std::random_device device;
        for (auto& b : id.bytes_)
            b = static_cast<uint8_t>(device());
    }
    // The high nibble of byte 6 becomes 4, so the 15th text character is always "4".
    id.bytes_[6] = static_cast<uint8_t>((id.bytes_[6] & 0x0F) | 0x40); // version 4
    // The top two bits of byte 8 become 10, so the 20th text character is one of 8, 9, A or B.
    id.bytes_[8] = static_cast<uint8_t>((id.bytes_[8] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Uuid id;
    std::size_t byte = 0;
    // Hyphens sit at offsets 8, 13, 18 and 23, so hex pairs start at 0, 2, 4, 6, 9, 11 and so on
    // up to 34. That gives 32 digits, which fill exactly 16 bytes.
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0 || isHyphenPosition(i + 1))
            return std::nullopt;
        id.bytes_[byte++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return id;
}

std::string Uuid::text() const {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Inserting a hyphen before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 0x0F];
    }
    return out;
}

std::string sessionName(const Uuid& cellID) {
    return std::string(kSessionPrefix) + cellID.text();
}

bool isCellSessionName(std::string_view name) {
    if (!name.starts_with(kSessionPrefix))
        return false;
    auto text = name.substr(kSessionPrefix.size());
    auto id = Uuid::parse(text);
    // Comparing the text back to itself rejects lower-case digits, which parse() would otherwise
    // accept.
    return id && id->text() == text;
}

} // namespace wm

std::size_t std::hash<wm::Uuid>::operator()(const wm::Uuid& id) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, id.bytes().data(), 8);
    std::memcpy(&b, id.bytes().data() + 8, 8);
    // The second half is multiplied before the XOR, so both halves affect the hash.
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}
