/*
 * Checks the command-line protocol's JSON records both ways. encode writes compact text with
 * members in name order, absent optionals left out, the solidus escaped and bad UTF-8 replaced,
 * byte for byte what compactJSON gives for the same nlohmann value. The decoders are strict about
 * the types of known members but skip unknown ones, take the last of repeated members, and refuse
 * trailing text, NUL bytes and nesting past sixteen levels. encodeLine adds the single line feed
 * that LineSplitter cuts on; the socket path, its address length and integer parsing are checked
 * too.
 */
#include "CLIProtocol.hpp"
#include "CLISocket.hpp"
#include "JSONText.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>

using namespace wm;

// okEmpty writes only ok; failure adds error, which comes before ok in name order.
TEST(CLIProtocol, OkEmptyAndFailureCarryOnlyTheirMembers) {
    EXPECT_EQ(encode(CLIResponse::okEmpty()), R"({"ok":true})");
    EXPECT_EQ(encode(CLIResponse::failure("cell not found: 9.9")),
              R"({"error":"cell not found: 9.9","ok":false})");
}

// The two nullopt arguments are left out rather than written as null, while an empty cells list is
// still written as [].
TEST(CLIProtocol, AbsentOptionalsAreLeftOutNeverNull) {
    CellInfo notes("A", "1.2", 2, "notes", std::nullopt, std::nullopt, false);
    EXPECT_EQ(encode(notes), R"({"focused":false,"id":"A","index":2,"ref":"1.2","type":"notes"})");
    CellInfo term("B", "1.1", 1, "terminal", "/tmp", false, true);
    std::string t = encode(term);
    EXPECT_NE(t.find(R"("isRunning":false)"), std::string::npos);
    EXPECT_NE(t.find(R"("cwd":"\/tmp")"), std::string::npos);
    EXPECT_EQ(encode(RowInfo("R", 1, "Row #1", false, {})),
              R"({"cells":[],"focused":false,"id":"R","index":1,"title":"Row #1"})");
}

// The writer escapes each / as \/, and the reader takes the escaped and the plain form back to the
// same path.
TEST(CLIProtocol, SolidusIsEscapedAndReadBackEitherWay) {
    CellInfo c("B", "1.1", 1, "terminal", "/Users/a/src", true, false);
    std::string line = encode(c);
    EXPECT_NE(line.find(R"(\/Users\/a\/src)"), std::string::npos);
    auto back = decodeCellInfo(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cwd, "/Users/a/src");
    auto plain = decodeCellInfo(
        R"({"id":"B","ref":"1.1","index":1,"type":"terminal","cwd":"/x/y","focused":true})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->cwd, "/x/y");
}

// Every optional request field is set, so each must survive the round trip; encodeLine's only line
// feed is its last character.
TEST(CLIProtocol, RequestRoundTripsEveryField) {
    CLIRequest r("send", "1.1", "2", "ls -la\n", std::vector<std::string>{"Enter", "C-c"}, 200,
                 "notes", std::vector<std::string>{"Up", "Enter"});
    auto back = decodeRequest(encode(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, "send");
    EXPECT_EQ(back->cell, "1.1");
    EXPECT_EQ(back->row, "2");
    EXPECT_EQ(back->text, "ls -la\n");
    EXPECT_EQ(back->keys, (std::vector<std::string>{"Enter", "C-c"}));
    EXPECT_EQ(back->scrollback, 200);
    EXPECT_EQ(back->cellType, "notes");
    EXPECT_EQ(back->keysAfter, (std::vector<std::string>{"Up", "Enter"}));
    EXPECT_EQ(encodeLine(r).back(), '\n');
    EXPECT_EQ(encodeLine(r).find('\n'), encodeLine(r).size() - 1);
}

// A row holding a cell, a separate cell and an event with no cell ID decode back and then
// re-encode to the same text.
TEST(CLIProtocol, ResponseRoundTripsNestedRecords) {
    CLIResponse r(
        true, std::nullopt,
        std::vector<RowInfo>{RowInfo("R", 1, "Row #1", true,
                                     {CellInfo("C", "1.1", 1, "terminal", "/", true, true)})},
        std::nullopt, CellInfo("D", "1.2", 2, "notes", std::nullopt, std::nullopt, false),
        EventInfo("changed"));
    auto back = decodeResponse(encode(r));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->rows);
    ASSERT_EQ(back->rows->size(), 1u);
    EXPECT_EQ((*back->rows)[0].cells[0].cwd, "/");
    EXPECT_EQ(back->cell->id, "D");
    EXPECT_EQ(back->event->kind, "changed");
    EXPECT_FALSE(back->event->cellID);
    EXPECT_EQ(encode(*back), encode(r));
}

// Each case names a line and whether decodeRequest must accept it; the name becomes the test's
// suffix.
struct DecodeCase {
    const char* name;
    const char* json;
    bool readable;
};

class RequestDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(RequestDecoding, FollowsTheStrictRules) {
    EXPECT_EQ(decodeRequest(GetParam().json).has_value(), GetParam().readable) << GetParam().json;
}

// kind must be a string; known optionals must hold their type or null, key lists only strings, and
// scrollback a whole number within 64 bits; unknown members may hold anything, even a too-large
// number; depth counts the outer object, so sixteen levels pass and seventeen fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestDecoding,
    testing::Values(
        DecodeCase{"KindOnly", R"({"kind":"ping"})", true},
        DecodeCase{"NullOptional", R"({"kind":"ping","cell":null})", true},
        DecodeCase{"UnknownMember", R"({"kind":"ping","extra":[1,2]})", true},
        DecodeCase{"AnyOrder", R"({"cell":"1.1","kind":"capture"})", true},
        DecodeCase{"MissingKind", R"({"cell":"1.1"})", false},
        DecodeCase{"NullKind", R"({"kind":null})", false},
        DecodeCase{"NumericKind", R"({"kind":5})", false},
        DecodeCase{"WrongOptional", R"({"kind":"send","keys":"Enter"})", false},
        DecodeCase{"WrongListItem", R"({"kind":"send","keys":["a",1]})", false},
        DecodeCase{"FractionalScrollback", R"({"kind":"capture","scrollback":1.5})", false},
        DecodeCase{"NotAnObject", R"(["kind","ping"])", false},
        DecodeCase{"NotJSON", "kind=ping", false},
        DecodeCase{"InvalidUTF8", "{\"kind\":\"p\xff\"}", false},
        DecodeCase{"NestedUnknownMember", R"({"kind":"ping","x":{"keys":5,"kind":[{"a":[null]}]}})",
                   true},
        DecodeCase{"ObjectForText", R"({"kind":"send","text":{"a":1}})", false},
        DecodeCase{"ListForKind", R"({"kind":["ping"]})", false},
        DecodeCase{"NestedKeyList", R"({"kind":"send","keys":[["Enter"]]})", false},
        DecodeCase{"NullKeyName", R"({"kind":"send","keys":[null]})", false},
        DecodeCase{"KeysAfterNotAList", R"({"kind":"send","keysAfter":"Enter"})", false},
        DecodeCase{"NestedKeysAfter", R"({"kind":"send","keysAfter":[["Enter"]]})", false},
        DecodeCase{"NumberInKeysAfter", R"({"kind":"send","keysAfter":[1]})", false},
        DecodeCase{"TooLargeScrollback", R"({"kind":"capture","scrollback":9223372036854775808})",
                   false},
        DecodeCase{"TooLargeUnknown", R"({"kind":"ping","x":9223372036854775808})", true},
        DecodeCase{"TrailingText", R"({"kind":"ping"} x)", false},
        DecodeCase{"Sixteen", R"({"kind":"ping","x":[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]})", true},
        DecodeCase{"Seventeen", R"({"kind":"ping","x":[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]})", false}),
    [](const auto& info) { return info.param.name; });

// The reader stops at a NUL as at the end of the text, so a line holding one
// could be answered as its first half.
TEST(CLIProtocol, ARequestWithANulByteIsUnreadable) {
    using namespace std::string_literals;
    EXPECT_FALSE(decodeRequest("{\"kind\":\"ping\"}\0garbage"s));
    EXPECT_FALSE(decodeRequest("{\"kind\":\"p\0\"}"s));
    EXPECT_FALSE(decodeResponse("{\"ok\":true}\0"s));
    auto escaped = decodeRequest(R"({"kind":"send","text":"a\u0000b"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->text, "a\0b"s);
}

// Later repeats replace earlier ones, a later null clears the value, scrollback may be negative,
// and an empty keys list counts as present, not absent.
TEST(CLIProtocol, RepeatedAndNullMembersReadAsTheLastOne) {
    auto r = decodeRequest(
        R"({"kind":"x","kind":"send","text":"a","text":null,"keys":["A"],"keys":["B","C"],"scrollback":1,"scrollback":-7,"cell":"1.1"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, "send");
    EXPECT_FALSE(r->text);
    EXPECT_EQ(r->keys, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(r->scrollback, -7);
    EXPECT_EQ(r->cell, "1.1");
    auto empty = decodeRequest(R"({"kind":"send","keys":[]})");
    ASSERT_TRUE(empty && empty->keys);
    EXPECT_TRUE(empty->keys->empty());
    // The two key lists are read apart, however they are mixed.
    auto both =
        decodeRequest(R"({"keysAfter":["X"],"kind":"send","keys":["A"],"keysAfter":["Y","Z"]})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->keys, (std::vector<std::string>{"A"}));
    EXPECT_EQ(both->keysAfter, (std::vector<std::string>{"Y", "Z"}));
    auto cleared = decodeRequest(R"({"kind":"send","keysAfter":["X"],"keysAfter":null})");
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->keysAfter);
}

TEST(CLIProtocol, RequestFieldsOtherThanKindAreAbsent) {
    auto r = decodeRequest(R"({"kind":"ping"})");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->cell || r->row || r->text || r->keys || r->scrollback || r->cellType ||
                 r->keysAfter);
}

// ok must be a real boolean, and a rows entry missing its required members fails the whole
// response, while an unknown member such as later is accepted.
TEST(CLIProtocol, ResponseRequiresABooleanOk) {
    EXPECT_FALSE(decodeResponse(R"({"error":"x"})"));
    EXPECT_FALSE(decodeResponse(R"({"ok":"true"})"));
    EXPECT_FALSE(decodeResponse(R"({"ok":true,"rows":[{"id":"R"}]})"));
    EXPECT_TRUE(decodeResponse(R"({"ok":false,"error":"x","later":1})"));
}

// encode replaces a bad byte so the line is valid UTF-8 and reads back with the replacement; valid
// multibyte text is kept, and a three-byte sequence that sanitizeUTF8 rejects gives three
// replacements, one per byte.
TEST(CLIProtocol, InvalidUTF8IsReplacedWhenWriting) {
    CLIResponse r(true, std::nullopt, std::nullopt,
                  std::string("a\xff"
                              "b"));
    std::string line = encode(r);
    EXPECT_TRUE(isValidUTF8(line));
    auto back = decodeResponse(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, "a\xEF\xBF\xBD"
                          "b");
    EXPECT_EQ(sanitizeUTF8("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(sanitizeUTF8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The text's line feed is escaped, so the only raw one left is the terminator.
TEST(CLIProtocol, LineFeedInsideTextStaysInsideTheLine) {
    std::string line = encodeLine(CLIRequest("notes-write", "1.2", std::nullopt, "a\nb"));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

// feed returns each complete line without its line feed and keeps the rest: a carriage return
// stays in its line, two feeds in a row give an empty line, and takePending hands back the
// remainder and clears it.
TEST(LineSplitter, CutsAtLineFeedsAcrossFeeds) {
    LineSplitter s;
    EXPECT_TRUE(s.feed("{\"a\"").empty());
    auto lines = s.feed(":1}\n{\"b\":2}\n{\"c");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"a\":1}");
    EXPECT_EQ(lines[1], "{\"b\":2}");
    EXPECT_EQ(s.pending(), "{\"c");
    lines = s.feed("\r\n\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"c\r");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(s.takePending(), "");
}

// The socket lives at .wend-moor/socket under HOME; HOME is saved first and restored at the end so
// later tests keep theirs.
TEST(CLISocket, PathFollowsHome) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string passwdHome = entry->pw_dir;
    const char* saved = std::getenv("HOME");
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("HOME", "/Users/a", 1);
    EXPECT_EQ(CLISocket::path(), "/Users/a/.wend-moor/socket");
    // An empty HOME counts as unset: the passwd entry's home folder is used.
    setenv("HOME", "", 1);
    EXPECT_EQ(homeDirectory(), passwdHome);
    if (old)
        setenv("HOME", old->c_str(), 1);
    else
        unsetenv("HOME");
}

// The rule allows 103 characters, leaving the 104th byte for the terminating zero.
TEST(CLISocket, AddressRuleCountsTheTerminatingZero) {
    EXPECT_TRUE(fitsSocketAddress(std::string(103, 'a')));
    EXPECT_FALSE(fitsSocketAddress(std::string(104, 'a')));
}

// The records' writer escapes exactly as the general JSON writer does.
TEST(CLIProtocol, RecordTextEscapesMatchTheJSONWriter) {
    // The cases cover empty text, slashes, quotes and backslashes, control bytes, an embedded NUL,
    // multibyte text and a 70000-byte text; each must match compactJSON byte for byte and read
    // back unchanged.
    const std::vector<std::string> texts = {"",
                                            "plain",
                                            "a/b//c/",
                                            "quote \" backslash \\ end",
                                            "tab\tcr\rlf\nbs\bff\f",
                                            std::string("nul\0mid", 7),
                                            "\x01\x1f\x7f",
                                            "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
                                            std::string(70000, 'x') + "/tail"};
    for (const auto& text : texts) {
        CLIResponse r(true, std::nullopt, std::nullopt, text);
        EXPECT_EQ(encode(r), compactJSON(nlohmann::json{{"ok", true}, {"text", text}})) << text;
        auto back = decodeResponse(encode(r));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->text, text);
    }
}

// A full request and an event response are compared with compactJSON built from the same values,
// which checks member names, their order and that absent members are left out.
TEST(CLIProtocol, EveryRecordWritesTheSameTextAsTheJSONWriter) {
    CLIRequest request("send", "1.1", "2", "x", std::vector<std::string>{"Enter", "C-c"}, -5,
                       "notes", std::vector<std::string>{"Enter"});
    EXPECT_EQ(encode(request), compactJSON({{"kind", "send"},
                                            {"cell", "1.1"},
                                            {"row", "2"},
                                            {"text", "x"},
                                            {"keys", {"Enter", "C-c"}},
                                            {"scrollback", -5},
                                            {"cellType", "notes"},
                                            {"keysAfter", {"Enter"}}}));
    CLIResponse event(true, std::nullopt, std::vector<RowInfo>{}, std::nullopt,
                      CellInfo("C", "1.1", 1, "terminal", "/", false, true),
                      EventInfo("changed", "c", "r"));
    EXPECT_EQ(encode(event),
              compactJSON({{"ok", true},
                           {"rows", nlohmann::json::array()},
                           {"cell",
                            {{"id", "C"},
                             {"ref", "1.1"},
                             {"index", 1},
                             {"type", "terminal"},
                             {"cwd", "/"},
                             {"isRunning", false},
                             {"focused", true}}},
                           {"event", {{"kind", "changed"}, {"cellID", "c"}, {"rowID", "r"}}}}));
}

// Each of the two bytes of an unfinished sequence gives one replacement, and an unfinished last
// byte gives one more.
TEST(CLIProtocol, InvalidUTF8InsideASequenceIsReplacedBytewise) {
    CLIResponse r(true, std::nullopt, std::nullopt,
                  std::string("a\xE2\x80"
                              "b\xC3"));
    EXPECT_EQ(encode(r), "{\"ok\":true,\"text\":\"a\xEF\xBF\xBD\xEF\xBF\xBD"
                         "b\xEF\xBF\xBD\"}");
}

// parseInteger takes one optional sign, then digits, leading zeros included, within int64 range;
// spaces, a second sign, fractions, hex, empty text and values one past either limit give nullopt.
TEST(CLIProtocol, IntegersTakeOneSignAndDigitsOnlyWithinSixtyFourBits) {
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"0", 0},
        {"200", 200},
        {"+7", 7},
        {"-7", -7},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"+9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseInteger(text), expected) << "\"" << text << "\"";
}
