// How a notes editor shows a text: a paragraph too long for the text view to
// lay out quickly (Pango lays out a whole paragraph at once, so one of
// megabytes takes seconds to minutes) is shown in pieces, each but the last
// followed by a soft break. A soft break is a line break of the view only,
// never a character of the text. Plain functions of the text: no GTK here.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace wm::NotesDisplayForm {

// A paragraph of more characters than this is shown in pieces.
inline constexpr std::size_t kLongParagraph = 8192;
// The most characters of one piece.
inline constexpr std::size_t kPiece = 4096;
// How far back from a piece's end a space or tab is looked for, to end the
// piece after it rather than inside a word.
inline constexpr std::size_t kWordSearch = 512;

// One stretch of the display form, from a byte where a paragraph or a piece
// of a long paragraph starts: the bytes up to `end` are shown as they are.
// With `softBreak` a soft break follows and the paragraph goes on in pieces;
// otherwise the stretch ends with the paragraph's line break ("\n", "\r",
// "\r\n" or U+2029, the breaks the text view splits its lines at) or with
// the text.
struct Stretch {
    std::size_t end = 0;
    bool softBreak = false;
};

// The stretch of `text` (valid UTF-8) from byte `from`; `inPieces` says that
// the paragraph is already being shown in pieces (the stretch before ended in
// a soft break). Looks at most kLongParagraph + 1 characters ahead, so a step
// through a text of any size takes a bounded time. Pieces hold at most
// kPiece characters and end after a space or tab when one lies within
// kWordSearch characters of their end; a piece never ends inside a
// character, before a combining mark or around a joiner.
Stretch nextStretch(std::string_view text, std::size_t from, bool inPieces);

// The byte offsets within `paragraph` (valid UTF-8 holding no line break)
// before which a soft break goes, in order; none when it has at most
// kLongParagraph characters.
std::vector<std::size_t> softBreaks(std::string_view paragraph);

} // namespace wm::NotesDisplayForm
