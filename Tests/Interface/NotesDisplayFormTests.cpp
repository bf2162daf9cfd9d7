// How a notes text is cut into pieces for the view: where soft breaks go.
#include "NotesDisplayForm.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace wm {
namespace {

using NotesDisplayForm::kLongParagraph;
using NotesDisplayForm::kPiece;
using NotesDisplayForm::kWordSearch;
using NotesDisplayForm::nextStretch;
using NotesDisplayForm::softBreaks;

std::size_t chars(std::string_view text) {
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

// The pieces the soft breaks cut `paragraph` into.
std::vector<std::string> pieces(const std::string& paragraph) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t at : softBreaks(paragraph)) {
        result.push_back(paragraph.substr(start, at - start));
        start = at;
    }
    result.push_back(paragraph.substr(start));
    return result;
}

std::string repeated(const std::string& unit, std::size_t characters) {
    std::string text;
    while (chars(text) + chars(unit) <= characters)
        text += unit;
    return text;
}

TEST(NotesDisplayForm, OnlyParagraphsLongerThanTheLimitGoInPieces) {
    EXPECT_TRUE(softBreaks("").empty());
    EXPECT_TRUE(softBreaks(std::string(kLongParagraph, 'a')).empty());
    EXPECT_EQ(softBreaks(std::string(kLongParagraph + 1, 'a')).size(), 2u);
    EXPECT_TRUE(softBreaks(repeated("é", kLongParagraph)).empty()) << "characters, not bytes";
}

// Whatever the paragraph, the pieces put together are the paragraph, each
// is valid UTF-8 of at most kPiece characters, and none ends before a
// combining mark or around a joiner.
TEST(NotesDisplayForm, PiecesAreWholeCharactersOfTheParagraphInOrder) {
    struct Case {
        const char* name;
        std::string paragraph;
    };
    const Case cases[] = {
        {"letters", std::string(50000, 'x')},
        {"words", repeated("word ", 50000)},
        {"two-byte characters", repeated("é", 20000)},
        {"four-byte characters", repeated("\xF0\x9F\x98\x80", 20000)},
        {"combining marks", repeated("e\xCC\x81", 30000)},
        {"joined emoji", repeated("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 30000)},
        {"a tab now and then", repeated(std::string(700, 'y') + "\t", 30000)},
    };
    for (const auto& c : cases) {
        auto parts = pieces(c.paragraph);
        ASSERT_GT(parts.size(), 1u) << c.name;
        std::string joined;
        for (const auto& part : parts) {
            EXPECT_TRUE(g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr))
                << c.name;
            EXPECT_LE(chars(part), kPiece) << c.name;
            EXPECT_FALSE(part.empty()) << c.name;
            joined += part;
        }
        EXPECT_EQ(joined, c.paragraph) << c.name;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            gunichar first = g_utf8_get_char(parts[i].c_str());
            EXPECT_FALSE(g_unichar_ismark(first)) << c.name << " piece " << i;
            EXPECT_NE(first, 0x200Du) << c.name << " piece " << i;
            EXPECT_FALSE(parts[i - 1].ends_with("\xE2\x80\x8D")) << c.name << " piece " << i;
        }
    }
}

// A piece ends after a space or tab near its end rather than inside a word.
TEST(NotesDisplayForm, PiecesEndAfterASpaceNearTheirEnd) {
    auto parts = pieces(repeated("word ", 50000));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        EXPECT_TRUE(parts[i].ends_with(' ')) << "piece " << i;
        EXPECT_GT(chars(parts[i]), kPiece - kWordSearch) << "piece " << i;
    }
    // No space within reach: the piece is cut at its full length.
    auto letters = pieces(std::string(3 * kPiece, 'x') + " " + std::string(kPiece, 'x'));
    EXPECT_EQ(chars(letters.front()), kPiece);
}

// Stepping through a text: line breaks end stretches ("\r\n" is one break),
// a long paragraph comes in pieces, each followed by a soft break but the
// last, which ends with the paragraph's own break.
TEST(NotesDisplayForm, StretchesFollowTheTextsLineBreaks) {
    const std::string longLine(kLongParagraph + 100, 'z');
    const std::string text = "one\ntwo\r\nthree\rfour\xE2\x80\xA9" + longLine + "\nend";
    std::vector<std::pair<std::string, bool>> stretches;
    bool inPieces = false;
    for (std::size_t at = 0; at < text.size();) {
        auto stretch = nextStretch(text, at, inPieces);
        ASSERT_GT(stretch.end, at);
        stretches.emplace_back(text.substr(at, stretch.end - at), stretch.softBreak);
        at = stretch.end;
        inPieces = stretch.softBreak;
    }
    const std::vector<std::pair<std::string, bool>> expected = {
        {"one\n", false},
        {"two\r\n", false},
        {"three\r", false},
        {"four\xE2\x80\xA9", false},
        {longLine.substr(0, kPiece), true},
        {longLine.substr(kPiece, kPiece), true},
        {longLine.substr(2 * kPiece) + "\n", false},
        {"end", false},
    };
    EXPECT_EQ(stretches, expected);
}

} // namespace
} // namespace wm
