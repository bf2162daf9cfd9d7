#include "NotesDisplayForm.hpp"

#include <glib.h>

namespace wm::NotesDisplayForm {

namespace {

constexpr gunichar kZeroWidthJoiner = 0x200D;

// The character that starts at byte `at`.
gunichar charAt(std::string_view text, std::size_t at) {
    return g_utf8_get_char(text.data() + at);
}

std::size_t nextChar(std::string_view text, std::size_t at) {
    return static_cast<std::size_t>(g_utf8_next_char(text.data() + at) - text.data());
}

std::size_t previousChar(std::string_view text, std::size_t at) {
    return static_cast<std::size_t>(g_utf8_prev_char(text.data() + at) - text.data());
}

// Whether a piece may end right before byte `at`: not before a combining
// mark or a joiner, not after a joiner.
bool mayBreakBefore(std::string_view text, std::size_t at) {
    gunichar next = charAt(text, at);
    if (g_unichar_ismark(next) || next == kZeroWidthJoiner ||
        g_unichar_type(next) == G_UNICODE_FORMAT)
        return false;
    return charAt(text, previousChar(text, at)) != kZeroWidthJoiner;
}

// Where the piece starting at `start` ends, given that the paragraph goes on
// past `limit` (the byte kPiece characters on).
std::size_t pieceEnd(std::string_view text, std::size_t start, std::size_t limit) {
    std::size_t at = limit;
    for (std::size_t looked = 0; looked < kWordSearch && at > start; ++looked) {
        std::size_t before = previousChar(text, at);
        if (text[before] == ' ' || text[before] == '\t')
            return at;
        at = before;
    }
    for (at = limit; at > start && !mayBreakBefore(text, at);)
        at = previousChar(text, at);
    return at > start ? at : limit;
}

// The length of the line break starting at byte `at`, 0 when none does.
std::size_t breakLengthAt(std::string_view text, std::size_t at) {
    switch (text[at]) {
    case '\n':
        return 1;
    case '\r':
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    case '\xE2':
        return text.substr(at, 3) == "\xE2\x80\xA9" ? 3 : 0;
    default:
        return 0;
    }
}

} // namespace

Stretch nextStretch(std::string_view text, std::size_t from, bool inPieces) {
    const std::size_t reach = inPieces ? kPiece : kLongParagraph + 1;
    std::size_t at = from;
    std::size_t pieceLimit = from;
    for (std::size_t chars = 0; chars < reach; ++chars) {
        if (at >= text.size())
            return {text.size(), false};
        if (std::size_t length = breakLengthAt(text, at))
            return {at + length, false};
        at = nextChar(text, at);
        if (chars + 1 == kPiece)
            pieceLimit = at;
    }
    // A paragraph of more than kLongParagraph characters goes in pieces; of
    // a paragraph in pieces, a piece followed by its end is the last.
    if (inPieces && at >= text.size())
        return {text.size(), false};
    if (std::size_t length = inPieces ? breakLengthAt(text, at) : 0)
        return {at + length, false};
    return {pieceEnd(text, from, pieceLimit), true};
}

std::vector<std::size_t> softBreaks(std::string_view paragraph) {
    std::vector<std::size_t> breaks;
    bool inPieces = false;
    for (std::size_t at = 0; at < paragraph.size();) {
        Stretch stretch = nextStretch(paragraph, at, inPieces);
        if (!stretch.softBreak)
            break;
        breaks.push_back(stretch.end);
        at = stretch.end;
        inPieces = true;
    }
    return breaks;
}

} // namespace wm::NotesDisplayForm
