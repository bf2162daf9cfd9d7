// Command words, usage errors, the request each command sends and what it
// prints, against the real binary and a fake application on a real socket.
#include "ClientHarness.hpp"

#include "CLIProtocol.hpp"

#include <gtest/gtest.h>

namespace wm::test {
namespace {

// Runs the real client binary with HOME set to a temporary folder, while a FakeApp on that
// folder's socket answers with scripted Steps and afterwards reports the request lines it received
// and how many connections it saw. Help, version and socket-path output, and usage errors, are
// checked to print and exit without any connection. Command lines are checked against the exact
// encoded CLIRequest lines they produce. Replies are checked against what the client prints and
// its exit status. kHelp is the help text expected byte for byte, down to its final line feed.
const std::string kHelp = R"(wend-moor — CLI for the Wend Moor app

USAGE
  wend-moor <command> [args]

Cells are referenced by "row.cell" (rows start at 1, cells at 1) or by UUID.
Row 0 is the orchestrator's own row and is not addressable from the CLI.

COMMANDS
  list, ls [--json]              List all rows and cells
  capture <cell> [--scrollback N]
                                 Read visible content of a cell. For terminal
                                 cells, returns the tmux screen; with --scrollback
                                 N, includes the last N lines of history.
  send <cell> [text...]          Send text into a terminal cell
    --text "..."                   Explicit text (preserves whitespace)
    --keys K1 K2 ...               Named keys: Enter, Escape, C-c, Up, ...
    --enter                        Shortcut for --keys Enter
  focus <cell>                   Focus cell and scroll window to it
  notes <cell> [--write "text"]  Read or write a notes cell's content
  new-row                        Add a new row, print its UUID
  new-cell [--row REF] [--type terminal|notes]
                                 Add a new cell, print its UUID
  close <cell>                   Close a cell (kills tmux session if terminal)
  watch                          Stream JSON snapshots on every change
  ping                           Verify the app is running
  socket-path                    Print the socket path
  install [PATH]                 Install symlink at /usr/local/bin/wend-moor
                                 (prompts for admin password if needed)
  uninstall                      Remove the symlink
  --version                      Print CLI version
  --help                         Show this help

EXAMPLES
  wend-moor list
  wend-moor focus 2.1
  wend-moor send 1.1 "ls -la" --enter
  wend-moor capture 1.1 --scrollback 200
  wend-moor notes 2.1 --write "next: refactor auth"
  wend-moor watch | jq .
)";

// A success reply with no other member, framed as one line by line(). Commands that need text or
// rows treat it as a failure, and the rest accept it.
const std::string kOk = line(R"({"ok":true})");

// A Script of a single step that writes the given bytes as the whole answer to one connection.
Script reply(const std::string& bytes) {
    return {Step::write(bytes)};
}

// ---- help, version, socket-path --------------------------------------------

struct LocalCase {
    // Passed to the client as they stand; an empty vector means no arguments at all.
    std::vector<std::string> arguments;
    // The exact standard output expected; standard error must stay empty.
    std::string out;
};
// Names a failing parameter by its arguments in brackets, so no arguments prints nothing and a
// single empty argument prints "[]".
void PrintTo(const LocalCase& c, std::ostream* os) {
    for (const auto& a : c.arguments)
        *os << "[" << a << "]";
}

class LocalOutput : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalOutput, PrintsWithoutConnecting) {
    TempDir home;
    // The fake has no scripts; it is there only so that any connection would be counted, and
    // connections() must stay 0.
    FakeApp app(home.path(), {});
    ClientRun run = runClient(GetParam().arguments, home.path());
    app.stop();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(app.connections(), 0);
}

// Anything after --help or --version is ignored: "--help list" prints the general help, not help
// for list, and "--version x" still prints the version.
INSTANTIATE_TEST_SUITE_P(HelpAndVersion, LocalOutput,
                         testing::Values(LocalCase{{}, kHelp}, LocalCase{{"-h"}, kHelp},
                                         LocalCase{{"--help"}, kHelp},
                                         LocalCase{{"--help", "list"}, kHelp},
                                         LocalCase{{"-v"}, "wend-moor CLI 1.0.19\n"},
                                         LocalCase{{"--version", "x"}, "wend-moor CLI 1.0.19\n"}));

// No fake app listens here: socket-path prints home + "/.wend-moor/socket" without connecting, and
// its extra argument is ignored.
TEST(SocketPath, PrintsThePathUnderHomeWithoutConnecting) {
    TempDir home;
    ClientRun run = runClient({"socket-path", "extra"}, home.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, home.path() + "/.wend-moor/socket\n");
}

// ---- usage errors and unknown words ----------------------------------------

struct UsageCase {
    std::vector<std::string> arguments;
    std::string err;
};
// Same bracketed naming as for LocalCase, so the empty-word case shows as "[]".
void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const auto& a : c.arguments)
        *os << "[" << a << "]";
}

class UsageErrors : public testing::TestWithParam<UsageCase> {};

// Usage errors exit with 2, apart from the 1 that failures reported by the app give, and print
// only to standard error.
TEST_P(UsageErrors, ExitTwoWithoutConnecting) {
    TempDir home;
    FakeApp app(home.path(), {});
    ClientRun run = runClient(GetParam().arguments, home.path());
    app.stop();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(app.connections(), 0);
}

// The two-line message for a word that is not a command, with the word quoted as given.
std::string unknown(const std::string& word) {
    return "wend-moor: unknown command '" + word + "'\nRun 'wend-moor --help' for usage.\n";
}

// Command words match exactly: no case folding (LIST), no prefixes (lis), and a leading option
// such as --json or -V, or an empty word, is taken as an unknown command. read is an alias of
// capture, so its usage line names capture. Each command that needs a cell prints its usage when
// the cell is missing.
INSTANTIATE_TEST_SUITE_P(
    Words, UsageErrors,
    testing::Values(UsageCase{{"LIST"}, unknown("LIST")}, UsageCase{{"lis"}, unknown("lis")},
                    UsageCase{{"--json"}, unknown("--json")}, UsageCase{{""}, unknown("")},
                    UsageCase{{"-V"}, unknown("-V")},
                    UsageCase{{"capture"}, "usage: wend-moor capture <cell> [--scrollback N]\n"},
                    UsageCase{{"read"}, "usage: wend-moor capture <cell> [--scrollback N]\n"},
                    UsageCase{{"send"},
                              "usage: wend-moor send <cell> [--text \"text\"] [--keys Enter ...]\n"
                              "       wend-moor send <cell> \"text to send\"\n"},
                    UsageCase{{"focus"}, "usage: wend-moor focus <cell>\n"},
                    UsageCase{{"close"}, "usage: wend-moor close <cell>\n"},
                    UsageCase{{"notes"}, "usage: wend-moor notes <cell> [--write \"text\"]\n"}));

// ---- request shapes ----------------------------------------------------------

struct RequestCase {
    // The case's name, which also becomes the gtest instance name through the lambda at the end of
    // the instantiation.
    std::string name;
    std::vector<std::string> arguments;
    // The requests expected in order; each is compared in its encode() form.
    std::vector<CLIRequest> requests;
};
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class RequestShapes : public testing::TestWithParam<RequestCase> {};

// Every expected request gets a success reply, plus one spare script, so an extra connection would
// still be answered and show up as an extra line in requests() rather than as a client failure.
TEST_P(RequestShapes, SendsExactlyTheseRequests) {
    TempDir home;
    const auto& expected = GetParam().requests;
    // A reply every command accepts as success.
    const std::string anySuccess = line(R"({"ok":true,"rows":[],"text":""})");
    // For one expected request, two scripts: one reply for it and one spare.
    FakeApp app(home.path(), std::vector<Script>(expected.size() + 1, reply(anySuccess)));
    ClientRun run = runClient(GetParam().arguments, home.path());
    app.stop();
    EXPECT_EQ(run.status, 0) << run.err;
    // Comparing encoded lines checks the exact wire form of each request, not only its meaning.
    std::vector<std::string> lines;
    for (const auto& request : expected)
        lines.push_back(encode(request));
    EXPECT_EQ(app.requests(), lines);
}

using Keys = std::vector<std::string>;
// Shorthand so that unused CLIRequest positions read as none.
const std::nullopt_t none = std::nullopt;

// Builds a send to cell 1.1: keys pressed before any text go in keys, keys after it in keysAfter.
// In the cases below, bare words are joined with single spaces, an explicit --text replaces them,
// and --text takes its next argument literally even when it starts with dashes. --keys stops at
// the next argument that starts with dashes, which then counts as a word, and --enter adds Enter
// to whichever side of the text it falls on.
CLIRequest send(std::optional<std::string> text, std::optional<Keys> keys = none,
                std::optional<Keys> keysAfter = none) {
    return CLIRequest("send", "1.1", none, std::move(text), std::move(keys), none, none,
                      std::move(keysAfter));
}
// In the cases below, --scrollback takes a decimal int64 with at most one leading sign. A word, a
// trailing character, two signs, a missing value, or 9223372036854775808 (one past INT64_MAX)
// leaves scrollback out of the request instead of failing. Only the first --scrollback counts.
CLIRequest capture(std::string cell, std::optional<int64_t> scrollback = none) {
    return CLIRequest("capture", std::move(cell), none, none, none, scrollback);
}
// The client passes row and type on without checking them ("x" goes through), and a later --row or
// --type replaces an earlier one.
CLIRequest newCell(std::optional<std::string> row, std::optional<std::string> type) {
    return CLIRequest("new-cell", none, std::move(row), none, none, none, std::move(type));
}

// Further rules shown here: "ls --json" sends the same list request as list, and "list --help" is
// a listing. Focus and new-row ignore extra arguments. "notes <cell> --write" with nothing after
// it reads, and with words after it writes them joined, dashed ones included. The cell is always
// the first argument after the command, even one that looks like an option. An invalid byte 0xFF
// becomes the three-byte replacement character EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Commands, RequestShapes,
    testing::Values(
        RequestCase{"list", {"list"}, {CLIRequest("list")}},
        RequestCase{"lsJson", {"ls", "--json", "x"}, {CLIRequest("list")}},
        RequestCase{"listHelpIsAListing", {"list", "--help"}, {CLIRequest("list")}},
        RequestCase{"capture", {"capture", "1.1"}, {capture("1.1")}},
        RequestCase{"readAlias", {"read", "1.1", "--scrollback", "200"}, {capture("1.1", 200)}},
        RequestCase{"scrollbackWord", {"capture", "1.1", "--scrollback", "abc"}, {capture("1.1")}},
        RequestCase{"scrollbackLast", {"capture", "1.1", "--scrollback"}, {capture("1.1")}},
        RequestCase{
            "scrollbackNegative", {"capture", "1.1", "--scrollback", "-5"}, {capture("1.1", -5)}},
        RequestCase{
            "scrollbackPlus", {"capture", "1.1", "--scrollback", "+7"}, {capture("1.1", 7)}},
        RequestCase{
            "scrollbackTwoSigns", {"capture", "1.1", "--scrollback", "+-5"}, {capture("1.1")}},
        RequestCase{
            "scrollbackTrailing", {"capture", "1.1", "--scrollback", "5x"}, {capture("1.1")}},
        RequestCase{"scrollbackOverflow",
                    {"capture", "1.1", "--scrollback", "9223372036854775808"},
                    {capture("1.1")}},
        RequestCase{"scrollbackMax",
                    {"capture", "1.1", "--scrollback", "9223372036854775807"},
                    {capture("1.1", INT64_MAX)}},
        RequestCase{"scrollbackFirstOnly",
                    {"capture", "1.1", "--scrollback", "3", "--scrollback", "4"},
                    {capture("1.1", 3)}},
        RequestCase{
            "scrollbackAsCell", {"capture", "--scrollback", "9"}, {capture("--scrollback", 9)}},
        RequestCase{"sendCellOnly", {"send", "1.1"}, {send(none)}},
        RequestCase{"sendWordsThenEnter",
                    {"send", "1.1", "ls", "-la", "--enter"},
                    {send("ls -la", none, Keys{"Enter"})}},
        RequestCase{"helpExample",
                    {"send", "1.1", "ls -la", "--enter"},
                    {send("ls -la", none, Keys{"Enter"})}},
        RequestCase{"keysThenText",
                    {"send", "1.1", "--keys", "C-c", "Up", "--text", "hi"},
                    {send("hi", Keys{"C-c", "Up"})}},
        RequestCase{"interruptThenType",
                    {"send", "1.1", "--keys", "C-c", "--text", "ls"},
                    {send("ls", Keys{"C-c"})}},
        RequestCase{"explicitTextWins", {"send", "1.1", "a", "--text", "b"}, {send("b")}},
        RequestCase{"textLast", {"send", "1.1", "--text"}, {send(none)}},
        RequestCase{"textTakesDashes", {"send", "1.1", "--text", "--enter"}, {send("--enter")}},
        RequestCase{"textKeepsSpaces",
                    {"send", "1.1", "--text", "  a  b ", "--keys", "Enter", "Escape"},
                    {send("  a  b ", none, Keys{"Enter", "Escape"})}},
        RequestCase{
            "enterThenWord", {"send", "1.1", "--enter", "hello"}, {send("hello", Keys{"Enter"})}},
        RequestCase{"keysEndAtDashes",
                    {"send", "1.1", "--keys", "C-c", "--bogus", "x"},
                    {send("--bogus x", Keys{"C-c"})}},
        RequestCase{"keysAloneAtEnd", {"send", "1.1", "--keys"}, {send(none)}},
        RequestCase{"enterOnly",
                    {"send", "1.1", "--enter", "--enter"},
                    {send(none, Keys{"Enter", "Enter"})}},
        RequestCase{"keysTextKeys",
                    {"send", "1.1", "--keys", "C-c", "--text", "echo hi", "--enter"},
                    {send("echo hi", Keys{"C-c"}, Keys{"Enter"})}},
        RequestCase{"keysAroundWords",
                    {"send", "1.1", "--enter", "a", "--keys", "Up", "--enter", "b"},
                    {send("a b", Keys{"Enter"}, Keys{"Up", "Enter"})}},
        RequestCase{"keysAroundExplicitText",
                    {"send", "1.1", "--enter", "--text", "t", "--keys", "Up", "Down", "--enter"},
                    {send("t", Keys{"Enter"}, Keys{"Up", "Down", "Enter"})}},
        RequestCase{"invalidUTF8Replaced", {"send", "1.1", "a\xff"}, {send("a\xEF\xBF\xBD")}},
        RequestCase{"focus", {"focus", "2.1", "extra"}, {CLIRequest("focus", "2.1")}},
        RequestCase{"close", {"close", "ABC-UUID"}, {CLIRequest("close", "ABC-UUID")}},
        RequestCase{"notesRead", {"notes", "2.1"}, {CLIRequest("notes-read", "2.1")}},
        RequestCase{
            "notesWriteLast", {"notes", "2.1", "--write"}, {CLIRequest("notes-read", "2.1")}},
        RequestCase{"notesWrite",
                    {"notes", "2.1", "--write", "a", "b"},
                    {CLIRequest("notes-write", "2.1", none, "a b")}},
        RequestCase{"notesWriteDashes",
                    {"notes", "2.1", "--write", "a", "--b"},
                    {CLIRequest("notes-write", "2.1", none, "a --b")}},
        RequestCase{"notesWriteAsCell",
                    {"notes", "--write", "hi"},
                    {CLIRequest("notes-write", "--write", none, "hi")}},
        RequestCase{"newRow", {"new-row", "ignored"}, {CLIRequest("new-row")}},
        RequestCase{"newCell", {"new-cell"}, {newCell(none, none)}},
        RequestCase{"newCellRowLast", {"new-cell", "--row"}, {newCell(none, none)}},
        RequestCase{
            "newCellBoth", {"new-cell", "--row", "2", "--type", "notes"}, {newCell("2", "notes")}},
        RequestCase{"newCellLaterWins",
                    {"new-cell", "--type", "terminal", "--row", "1", "--type", "x", "--row", "3"},
                    {newCell("3", "x")}},
        RequestCase{"ping", {"ping"}, {CLIRequest("ping")}}),
    [](const auto& info) { return info.param.name; });

// A command line and the keys after its text go in one request: a failure
// is printed once and nothing else is sent.
TEST(SendAsOne, AFailedSendIsReported) {
    TempDir home;
    // A second reply is scripted so that a second connection would be answered; connections()
    // being 1 shows that the keys, the text and the keys after it went as a single request.
    FakeApp app(home.path(), {reply(line(R"({"ok":false,"error":"tmux session not found: wm-X"})")),
                              reply(kOk)});
    ClientRun run =
        runClient({"send", "1.1", "--keys", "C-c", "--text", "x", "--enter"}, home.path());
    app.stop();
    // A failure reported by the app exits with 1 and prints "error: " followed by its message on
    // standard error.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: tmux session not found: wm-X\n");
    EXPECT_EQ(app.connections(), 1);
}

// ---- replies and what is printed ---------------------------------------------

struct ReplyCase {
    // Each case gives the client arguments, the raw bytes of the single reply, and the exact
    // output, error text and exit status expected.
    std::string name;
    std::vector<std::string> arguments;
    std::string reply;
    std::string out;
    std::string err;
    int status;
};
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyOutput : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyOutput, PrintsAndExits) {
    TempDir home;
    FakeApp app(home.path(), {reply(GetParam().reply)});
    ClientRun run = runClient(GetParam().arguments, home.path());
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(run.status, GetParam().status);
}

// new-row prints the id of the row in the reply's rows, here R9; a success without rows prints
// nothing.
const std::string kRowReply = line(
    R"({"ok":true,"rows":[{"id":"R9","index":3,"title":"Row #3","focused":false,"cells":[]}]})");
// new-cell prints the reply's cell id, here C7; a success without a cell prints nothing.
const std::string kCellReply =
    line(R"({"ok":true,"cell":{"id":"C7","ref":"1.2","index":2,"type":"notes","focused":false}})");

// Ping without text, list without rows, and a failure without an error all give "error: unknown"
// with status 1, while an empty error prints as "error: " alone. Capture and notes print their
// text as is, with no line feed added, and ping adds one. Unknown members are ignored, a last line
// without a feed is accepted, and only the first line is read. Bytes that are not JSON, an ok that
// is not a boolean, invalid UTF-8, or a close without any reply all count as no response.
INSTANTIATE_TEST_SUITE_P(
    Commands, ReplyOutput,
    testing::Values(
        ReplyCase{"ping", {"ping"}, line(R"({"ok":true,"text":"pong"})"), "pong\n", "", 0},
        ReplyCase{"pingWithoutText", {"ping"}, kOk, "", "error: unknown\n", 1},
        ReplyCase{"failureWithoutError",
                  {"focus", "1.1"},
                  line(R"({"ok":false})"),
                  "",
                  "error: unknown\n",
                  1},
        ReplyCase{"failureEmptyError",
                  {"focus", "1.1"},
                  line(R"({"ok":false,"error":""})"),
                  "",
                  "error: \n",
                  1},
        ReplyCase{"rowZero",
                  {"close", "0.1"},
                  line(R"x({"ok":false,"error":"row 0 is reserved (master row)"})x"),
                  "",
                  "error: row 0 is reserved (master row)\n",
                  1},
        ReplyCase{"captureNoFinalFeed",
                  {"capture", "1.1"},
                  line(R"({"ok":true,"text":"a\nb \/x"})"),
                  "a\nb /x",
                  "",
                  0},
        ReplyCase{"captureNoText", {"capture", "1.1"}, kOk, "", "", 0},
        ReplyCase{
            "notesRead", {"notes", "2.1"}, line(R"({"ok":true,"text":"todo é"})"), "todo é", "", 0},
        ReplyCase{"notesWrite",
                  {"notes", "2.1", "--write", "x"},
                  line(R"({"ok":true,"text":"ignored"})"),
                  "",
                  "",
                  0},
        ReplyCase{"sendPrintsNothing", {"send", "1.1", "x"}, kOk, "", "", 0},
        ReplyCase{"newRow", {"new-row"}, kRowReply, "R9\n", "", 0},
        ReplyCase{"newRowWithoutRows", {"new-row"}, kOk, "", "", 0},
        ReplyCase{"newCell", {"new-cell"}, kCellReply, "C7\n", "", 0},
        ReplyCase{"newCellWithoutCell", {"new-cell"}, kOk, "", "", 0},
        ReplyCase{"listWithoutRows", {"list"}, kOk, "", "error: unknown\n", 1},
        ReplyCase{"listEmpty", {"list"}, line(R"({"ok":true,"rows":[]})"), "(empty)\n", "", 0},
        ReplyCase{
            "listEmptyJSON", {"list", "--json"}, line(R"({"ok":true,"rows":[]})"), "[]\n", "", 0},
        ReplyCase{"extraMember",
                  {"ping"},
                  line(R"({"zz":[1,{}],"text":"pong","ok":true})"),
                  "pong\n",
                  "",
                  0},
        ReplyCase{"lastLineWithoutFeed", {"ping"}, R"({"ok":true,"text":"pong"})", "pong\n", "", 0},
        ReplyCase{"secondLineIgnored",
                  {"ping"},
                  line(R"({"ok":true,"text":"one"})") + line(R"({"ok":false})"),
                  "one\n",
                  "",
                  0},
        ReplyCase{"notJSON",
                  {"ping"},
                  line("pong"),
                  "",
                  "error: no response from app (is it running?)\n",
                  1},
        ReplyCase{"wrongType",
                  {"ping"},
                  line(R"({"ok":"yes","text":"pong"})"),
                  "",
                  "error: no response from app (is it running?)\n",
                  1},
        ReplyCase{"invalidUTF8",
                  {"ping"},
                  line("{\"ok\":true,\"text\":\"p\xff\"}"),
                  "",
                  "error: no response from app (is it running?)\n",
                  1},
        ReplyCase{"closedWithoutReply",
                  {"ping"},
                  "",
                  "",
                  "error: no response from app (is it running?)\n",
                  1}),
    [](const auto& info) { return info.param.name; });

// A reader that has gone before the result arrives: the client neither dies of
// SIGPIPE nor claims success.
TEST(ClosedOutput, FailedWriteOfTheResultExitsOne) {
    // Each of these commands prints a result, so each must meet the closed output.
    for (const char* command : {"ping", "list", "capture"}) {
        TempDir home;
        // The script's first step holds the reply back until release() is called, so the client's
        // output is closed before it can print anything.
        FakeApp app(home.path(),
                    {{Step::hold(), Step::write(line(R"({"ok":true,"rows":[],"text":"x"})"))}});
        ClientOptions options;
        options.environment = {"HOME=" + home.path()};
        // "1.1" is the cell for capture; ping and list ignore it.
        ClientProcess client({command, "1.1"}, options);
        client.closeOutput();
        app.release();
        ClientRun run = client.finish();
        // The failed write shows in the status alone: nothing is printed to standard error.
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, "") << command;
    }
}

// ---- the listing ---------------------------------------------------------------

const std::string kListReply = line(
    R"({"ok":true,"extra":1,"rows":[)"
    R"({"id":"R1","index":1,"title":"Row #1","focused":true,"cells":[)"
    R"({"id":"C1","ref":"1.1","index":1,"type":"terminal","cwd":"/home/a b","isRunning":true,"focused":true},)"
    R"({"id":"C2","ref":"1.2","index":2,"type":"terminal","cwd":"\/tmp","isRunning":false,"focused":false},)"
    R"({"id":"C3","ref":"1.3","index":3,"type":"notes","focused":false}]},)"
    R"({"id":"R2","index":2,"title":"Row #2 é","focused":false,"cells":[]},)"
    R"({"id":"R3","index":3,"title":"Row #3","focused":false,"cells":[)"
    R"({"id":"C4","ref":"3.1","index":1,"type":"terminal","focused":false,"isRunning":false}]}]})");

// A focused row or cell is marked with "* ". Cells sit two spaces deeper than rows and show their
// ref, their id in brackets, their type and, when given, their cwd. A terminal whose isRunning is
// false ends with "(exited)", and notes cells have no cwd. The reply's extra top-level member is
// ignored, and "\/" in the reply prints as "/".
TEST(List, TextMarksFocusExitedShellsAndCwd) {
    TempDir home;
    FakeApp app(home.path(), {reply(kListReply)});
    ClientRun run = runClient({"list"}, home.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "* Row 1  [R1]  Row #1\n"
                       "  * 1.1  [C1]  terminal  /home/a b\n"
                       "    1.2  [C2]  terminal  /tmp  (exited)\n"
                       "    1.3  [C3]  notes\n"
                       "  Row 2  [R2]  Row #2 é\n"
                       "  Row 3  [R3]  Row #3\n"
                       "    3.1  [C4]  terminal  (exited)\n");
}

// The output is only the rows array: members sorted by name, indented by two spaces, every "/"
// written as "\/" even where the reply sent it plain, non-ASCII text left as UTF-8, and a final
// line feed.
TEST(List, JSONIsTheRowsSortedIndentedWithEscapedSolidus) {
    TempDir home;
    FakeApp app(home.path(), {reply(kListReply)});
    ClientRun run = runClient({"ls", "--json"}, home.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, R"([
  {
    "cells": [
      {
        "cwd": "\/home\/a b",
        "focused": true,
        "id": "C1",
        "index": 1,
        "isRunning": true,
        "ref": "1.1",
        "type": "terminal"
      },
      {
        "cwd": "\/tmp",
        "focused": false,
        "id": "C2",
        "index": 2,
        "isRunning": false,
        "ref": "1.2",
        "type": "terminal"
      },
      {
        "focused": false,
        "id": "C3",
        "index": 3,
        "ref": "1.3",
        "type": "notes"
      }
    ],
    "focused": true,
    "id": "R1",
    "index": 1,
    "title": "Row #1"
  },
  {
    "cells": [],
    "focused": false,
    "id": "R2",
    "index": 2,
    "title": "Row #2 é"
  },
  {
    "cells": [
      {
        "focused": false,
        "id": "C4",
        "index": 1,
        "isRunning": false,
        "ref": "3.1",
        "type": "terminal"
      }
    ],
    "focused": false,
    "id": "R3",
    "index": 3,
    "title": "Row #3"
  }
]
)");
}

} // namespace
} // namespace wm::test
