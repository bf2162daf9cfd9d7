// "capture" and "send" against real tmux sessions on a private tmux server.
#include "RequireTool.hpp"
#include "ServerFixture.hpp"

#include <CLISessionWait.hpp>
#include <TmuxCapture.hpp>
#include <TmuxSend.hpp>

#include <climits>
#include <csignal>
#include <future>

namespace wm::servertest {
namespace {

class TmuxTest : public ServerFixture {
  protected:
    void SetUp() override {
        REQUIRE_TOOL(tmuxAvailable(), "tmux is not installed");
        ServerFixture::SetUp();
        // A session that outlives the others keeps the server up for options.
        ASSERT_TRUE(tmux({"new-session", "-d", "-s", "keeper", "-x", "80", "-y", "10", "cat"}));
        ASSERT_TRUE(tmux({"set-option", "-g", "history-limit", "20000"}));
    }

    // Starts the session of the terminal cell at (row, cell) running `command`.
    std::string startSession(std::size_t row, std::size_t cell, const std::string& command) {
        std::string session = sessionName(cellAt(row, cell)->id);
        EXPECT_TRUE(tmux({"new-session", "-d", "-s", session, "-x", "200", "-y", "50", command}));
        return session;
    }

    std::string pane(const std::string& session, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"capture-pane", "-p", "-t", "=" + session + ":"};
        args.insert(args.end(), extra.begin(), extra.end());
        return tmuxOutput(args).value_or("");
    }

    // Waits until the pane shows `text`.
    bool paneShows(const std::string& session, const std::string& text,
                   std::chrono::milliseconds timeout = 10s) {
        return runUntil([&] { return pane(session).find(text) != std::string::npos; }, timeout);
    }
};

TEST(TmuxArguments, TrailingSemicolonIsEscapedAndNothingElse) {
    EXPECT_EQ(TmuxSend::literalArgument("ls;"), "ls\\;");
    EXPECT_EQ(TmuxSend::literalArgument(";"), "\\;");
    EXPECT_EQ(TmuxSend::literalArgument("a\\;"), "a\\\\;");
    EXPECT_EQ(TmuxSend::literalArgument("a;b"), "a;b");
    EXPECT_EQ(TmuxSend::literalArgument(""), "");
    auto args = TmuxSend::textArguments("wm-X", "-la");
    EXPECT_EQ(args, (std::vector<std::string>{"send-keys", "-t", "=wm-X:", "-l", "--", "-la"}));
    EXPECT_EQ(TmuxCapture::arguments("wm-X", 0),
              (std::vector<std::string>{"capture-pane", "-p", "-t", "=wm-X:"}));
    EXPECT_EQ(TmuxCapture::arguments("wm-X", 200),
              (std::vector<std::string>{"capture-pane", "-p", "-t", "=wm-X:", "-S", "-200"}));
    EXPECT_EQ(TmuxCapture::arguments("wm-X", int64_t(1) << 40),
              (std::vector<std::string>{"capture-pane", "-p", "-t", "=wm-X:", "-S", "-"}));
}

TEST_F(TmuxTest, CaptureWithAndWithoutScrollback) {
    // 3000 lines of about 110 bytes: far more than a pipe buffer.
    std::string session = startSession(
        1, 0,
        "seq -f '%05g ==================================================================="
        "=====================================' 1 3000; exec cat");
    ASSERT_TRUE(paneShows(session, "03000 "));

    CLIResponse full = request(CLIRequest("capture", "1.1", {}, {}, {}, 3000));
    ASSERT_TRUE(full.ok);
    ASSERT_TRUE(full.text);
    EXPECT_GT(full.text->size(), 300000u);
    EXPECT_NE(full.text->find("00001 "), std::string::npos);
    EXPECT_NE(full.text->find("03000 "), std::string::npos);
    EXPECT_EQ(*full.text, pane(session, {"-S", "-3000"}));
    // "A big number", even beyond tmux's own range, means all the history.
    for (int64_t big : {int64_t(2147483647), int64_t(2147483648), INT64_MAX}) {
        SCOPED_TRACE(big);
        CLIResponse all = request(CLIRequest("capture", "1.1", {}, {}, {}, big));
        ASSERT_TRUE(all.text);
        EXPECT_EQ(*all.text, pane(session, {"-S", "-"}));
        EXPECT_NE(all.text->find("00001 "), std::string::npos);
    }

    for (std::optional<int64_t> none :
         {std::optional<int64_t>(), std::optional<int64_t>(0), std::optional<int64_t>(-5)}) {
        CLIResponse screen = request(CLIRequest("capture", "1.1", {}, {}, {}, none));
        ASSERT_TRUE(screen.text);
        EXPECT_EQ(screen.text->find("00001 "), std::string::npos);
        EXPECT_NE(screen.text->find("03000 "), std::string::npos);
        EXPECT_EQ(*screen.text, pane(session));
    }
}

TEST_F(TmuxTest, CaptureOfInvalidUTF8IsReplacedNotLost) {
    std::string session = startSession(1, 0, "printf 'ok \\377\\376 end\\n'; exec cat");
    ASSERT_TRUE(paneShows(session, "end"));
    CLIResponse reply = request(CLIRequest("capture", "1.1"));
    ASSERT_TRUE(reply.ok);
    ASSERT_TRUE(reply.text);
    EXPECT_NE(reply.text->find("ok "), std::string::npos);
    EXPECT_NE(reply.text->find(" end"), std::string::npos);
}

// Hostile text is typed exactly; hostile keys neither run a tmux command nor
// reach another session.
TEST_F(TmuxTest, SendTypesHostileTextAndKeysLiterally) {
    std::string session = startSession(1, 0, "cat");
    std::string other = startSession(0, 0, "cat");
    std::string typed;
    for (std::string text :
         {"ls;", " -la", " echo a; echo b", " ;", " a\\;", " {", " x\\", " ;;"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(request(CLIRequest("send", "1.1", {}, text)).ok);
        typed += text;
        ASSERT_TRUE(paneShows(session, typed)) << pane(session);
    }
    for (std::vector<std::string> keys :
         {std::vector<std::string>{"x;", "kill-server"}, {"-t", other}, {";"}, {"\\;"}}) {
        ASSERT_TRUE(request(CLIRequest("send", "1.1", {}, {}, keys)).ok);
        for (const auto& key : keys)
            typed += key;
        ASSERT_TRUE(paneShows(session, typed)) << pane(session);
    }
    auto listed = tmuxOutput({"list-sessions", "-F", "#{session_name}"});
    ASSERT_TRUE(listed);
    const std::string& sessions = *listed;
    EXPECT_NE(sessions.find(other), std::string::npos);
    EXPECT_NE(sessions.find("keeper"), std::string::npos);
    EXPECT_EQ(pane(other).find_first_not_of('\n'), std::string::npos) << pane(other);
}

TEST_F(TmuxTest, SendTypesKeysBeforeTextAndLeavesCopyMode) {
    // Only the terminal's own echo shows what was typed.
    std::string session = startSession(1, 0, "cat > /dev/null");
    ASSERT_TRUE(request(CLIRequest("send", "1.1", {}, "abc")).ok);
    ASSERT_TRUE(paneShows(session, "abc"));
    ASSERT_TRUE(tmux({"copy-mode", "-t", "=" + session + ":"}));
    ASSERT_TRUE(request(CLIRequest("send", "1.1", {}, "ls", std::vector<std::string>{"Enter"})).ok);
    // Enter ends "abc", then "ls" is typed on the next line.
    ASSERT_TRUE(paneShows(session, "abc\nls\n")) << pane(session);
    EXPECT_EQ(tmuxLine({"display-message", "-p", "-t", "=" + session + ":", "#{pane_in_mode}"}),
              "0");
}

TEST_F(TmuxTest, CaptureAndSendNeverReachASessionByPrefix) {
    // A session whose name extends the cell's: a prefix match would find it.
    std::string session = sessionName(cellAt(1, 0)->id);
    std::string name = session + "-other";
    ASSERT_TRUE(tmux(
        {"new-session", "-d", "-s", name, "-x", "80", "-y", "10", "echo secret-text; exec cat"}));
    ASSERT_TRUE(paneShows(name, "secret-text"));
    CLIResponse reply = request(CLIRequest("capture", "1.1"));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, "");
    CLIResponse sent = request(CLIRequest("send", "1.1", {}, "typed-here"));
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.error, "tmux session not found: " + session);
    // Keys reach a pane in the order they are sent: once a marker typed
    // after the failed send shows, anything the send typed would show too.
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + name + ":", "-l", "marker-after"}));
    ASSERT_TRUE(paneShows(name, "marker-after"));
    EXPECT_EQ(pane(name).find("typed-here"), std::string::npos);
}

// Closing a cell whose session has gone kills nothing else, however alike
// its name; a cell with a session of its own still has it killed.
TEST_F(TmuxTest, CloseKillsOnlyTheCellsOwnSession) {
    ASSERT_TRUE(store().cliAddCell(1, CellType::terminal));
    std::string without = sessionName(cellAt(1, 0)->id);
    std::string alike = without + "-other";
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", alike, "cat"}));
    std::string with = startSession(1, 1, "cat");
    ASSERT_TRUE(request(CLIRequest("close", "1.1")).ok);
    ASSERT_TRUE(request(CLIRequest("close", "1.1")).ok); // the second cell, moved up
    // Both kills run in order on the store's one worker: the second has
    // ended, so the first has too.
    ASSERT_TRUE(runUntil([&] { return !tmux({"has-session", "-t", "=" + with}); }));
    EXPECT_TRUE(tmux({"has-session", "-t", "=" + alike}));
}

// A send tmux did not carry out is a failure naming the cause, and the
// reply bytes of a send that arrived are unchanged.
TEST_F(TmuxTest, SendThatDidNotArriveFails) {
    std::string session = sessionName(cellAt(1, 0)->id);
    EXPECT_EQ(ask(R"({"kind":"send","cell":"1.1","text":"x"})"),
              "{\"error\":\"tmux session not found: " + session + "\",\"ok\":false}\n");
    EXPECT_EQ(ask(R"({"kind":"send","cell":"1.1","keys":["Enter"]})"),
              "{\"error\":\"tmux session not found: " + session + "\",\"ok\":false}\n");
    startSession(1, 0, "cat");
    EXPECT_EQ(ask(R"({"kind":"send","cell":"1.1","text":"x","keys":["Enter"]})"),
              "{\"ok\":true}\n");
}

// tmux would stop at a NUL: such a send types nothing at all.
TEST_F(TmuxTest, SendWithANulTypesNothing) {
    std::string session = startSession(1, 0, "cat");
    struct Case {
        std::string line;
        std::string error;
    };
    for (const Case& c :
         {Case{R"({"kind":"send","cell":"1.1","text":"a\u0000b"})", "text holds a NUL character"},
          Case{R"({"kind":"send","cell":"1.1","keys":["Enter","x\u0000"],"text":"t"})",
               "keys hold a NUL character"}}) {
        SCOPED_TRACE(c.line);
        CLIResponse reply = askDecoded(c.line);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    ASSERT_TRUE(request(CLIRequest("send", "1.1", {}, "after")).ok);
    ASSERT_TRUE(paneShows(session, "after"));
    EXPECT_EQ(pane(session).find_first_not_of('\n'), pane(session).find("after")) << pane(session);
}

TEST(TmuxArguments, TextIsCutBetweenCharactersBelowTheLimit) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += i % 3 == 0 ? "a" : i % 3 == 1 ? "\xC3\xA9" : "\xE2\x82\xAC;";
    for (std::size_t limit :
         {std::size_t(5), std::size_t(7), std::size_t(1000), TmuxSend::kPieceBytes}) {
        SCOPED_TRACE(limit);
        std::string joined;
        for (std::string_view piece : TmuxSend::pieces(text, limit)) {
            ASSERT_LE(piece.size(), limit);
            ASSERT_FALSE(piece.empty());
            ASSERT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80u)
                << "cut inside a character";
            joined += piece;
        }
        EXPECT_EQ(joined, text);
    }
    // Bytes that are not UTF-8 are still all sent.
    std::string odd(20, '\x80');
    std::string joined;
    for (std::string_view piece : TmuxSend::pieces(odd, 6))
        joined += piece;
    EXPECT_EQ(joined, odd);
    EXPECT_TRUE(TmuxSend::pieces("").empty());
}

// Far beyond tmux's message limit, with characters of every width and a
// ";" at the end of many pieces, typed into a raw reader byte for byte.
TEST_F(TmuxTest, LongTextArrivesWhole) {
    std::string text; // 40,000 characters
    for (std::size_t i = 0; i < 40000; ++i)
        text += i % 4 == 0 ? ";" : i % 4 == 1 ? "x" : i % 4 == 2 ? "\xC3\xA9" : "\xF0\x9F\x99\x82";
    const std::string file = home_->home() + "/typed";
    std::string session = startSession(
        1, 0, "stty raw -echo && exec head -c " + std::to_string(text.size()) + " > " + file);
    ASSERT_TRUE(runUntil([&] {
        return tmuxLine({"display-message", "-p", "-t", "=" + session + ":",
                         "#{pane_current_command}"}) == "head";
    }));
    CLIResponse reply = request(CLIRequest("send", "1.1", {}, text));
    ASSERT_TRUE(reply.ok) << reply.error.value_or("");
    ASSERT_TRUE(runUntil([&] { return test::readFile(file).size() >= text.size(); }))
        << test::readFile(file).size() << " of " << text.size();
    EXPECT_TRUE(test::readFile(file) == text);
}

// One request: keys, text, then the keys after it, in that order, leaving
// copy mode first. What the program reads is compared, not the screen: the
// terminal's echo of a long text is lossy by design (the kernel drops echoes
// that find no room while tmux is slow to read them).
TEST_F(TmuxTest, SendTypesKeysTextAndKeysAfterInOrder) {
    // Read a byte at a time: a line of the terminal holds 4 KiB at most, and
    // past that the kernel takes the rest of a long text one byte at a time.
    const std::string file = home_->home() + "/read";
    const std::string session = startSession(1, 0, "stty -icanon -echo && exec cat > " + file);
    ASSERT_TRUE(runUntil([&] {
        return tmuxLine({"display-message", "-p", "-t", "=" + session + ":",
                         "#{pane_current_command}"}) == "cat";
    }));
    ASSERT_TRUE(request(CLIRequest("send", "1.1", {}, "abc")).ok);
    ASSERT_TRUE(tmux({"copy-mode", "-t", "=" + session + ":"}));
    CLIRequest all("send", "1.1", {}, "ls", std::vector<std::string>{"Enter"}, {}, {},
                   std::vector<std::string>{"Enter", "x"});
    ASSERT_TRUE(request(all).ok);
    const std::string first = "abc\nls\nx";
    ASSERT_TRUE(runUntil([&] { return test::readFile(file).size() >= first.size(); }))
        << test::readFile(file);
    EXPECT_EQ(test::readFile(file), first);
    // Long text goes through a buffer of its own, pasted between the keys.
    std::string text(20000, 'w');
    CLIRequest longOne("send", "1.1", {}, text, std::vector<std::string>{"Enter"}, {}, {},
                       std::vector<std::string>{"Enter", "y"});
    ASSERT_TRUE(request(longOne).ok);
    const std::string whole = first + "\n" + text + "\ny";
    ASSERT_TRUE(runUntil([&] { return test::readFile(file).size() >= whole.size(); }, 30s))
        << test::readFile(file).size() << " of " << whole.size();
    EXPECT_TRUE(test::readFile(file) == whole) << "keys and text out of order";
    EXPECT_EQ(tmuxOutput({"list-buffers", "-F", "#{buffer_name}"}).value_or("?"), "")
        << "a paste buffer was left behind";
}

// Two clients' long texts to one cell at the same moment: each arrives
// whole, one after the other, never in interleaved pieces.
TEST_F(TmuxTest, TwoLongSendsToOneCellAtOnceArriveEachWhole) {
    const std::size_t size = 20000;
    const std::string file = home_->home() + "/typed";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string session =
            startSession(1, 0,
                         "stty raw -echo && exec head -c " + std::to_string(2 * size) + " > " +
                             file + "-" + std::to_string(round));
        ASSERT_TRUE(runUntil([&] {
            return tmuxLine({"display-message", "-p", "-t", "=" + session + ":",
                             "#{pane_current_command}"}) == "head";
        }));
        std::string a, b;
        for (std::size_t i = 0; i < size; ++i) {
            a += static_cast<char>('a' + i % 13);
            b += static_cast<char>('N' + i % 13);
        }
        auto sendAt = [&](const std::string& text) {
            return std::async(std::launch::async, [&, text] {
                return roundTrip(path(), encodeLine(CLIRequest("send", "1.1", {}, text)));
            });
        };
        auto first = sendAt(a), second = sendAt(b);
        ASSERT_TRUE(runUntil([&] {
            return first.wait_for(0s) == std::future_status::ready &&
                   second.wait_for(0s) == std::future_status::ready;
        }));
        EXPECT_EQ(first.get(), "{\"ok\":true}\n");
        EXPECT_EQ(second.get(), "{\"ok\":true}\n");
        std::string typed;
        ASSERT_TRUE(runUntil([&] {
            typed = test::readFile(file + "-" + std::to_string(round));
            return typed.size() >= 2 * size;
        })) << typed.size();
        EXPECT_TRUE(typed == a + b || typed == b + a) << "interleaved";
        tmux({"kill-session", "-t", "=" + session});
    }
}

// tmux stops answering (its server stopped): a send fails within the
// reply's limit naming tmux, and once tmux resumes either the whole command
// line ran or nothing was typed. A capture says the same.
TEST_F(TmuxTest, ASendIntoAStalledTmuxFailsAndIsNeverHalfTyped) {
    std::string session = startSession(1, 0, "sh");
    ASSERT_TRUE(request(CLIRequest("send", "1.1", {}, "echo up-$((1+1))", {}, {}, {},
                                   std::vector<std::string>{"Enter"}))
                    .ok);
    ASSERT_TRUE(paneShows(session, "\nup-2"));
    auto server = tmuxLine({"display-message", "-p", "#{pid}"});
    ASSERT_TRUE(server && !server->empty());
    const pid_t pid = std::stoi(*server);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto started = std::chrono::steady_clock::now();
    CLIResponse sent = request(CLIRequest("send", "1.1", {}, "echo whole-$((6*7))", {}, {}, {},
                                          std::vector<std::string>{"Enter"}));
    auto waited = std::chrono::steady_clock::now() - started;
    CLIResponse captured = request(CLIRequest("capture", "1.1"));
    ::kill(pid, SIGCONT);
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.error, "tmux did not answer");
    EXPECT_LT(waited, 4800ms) << "past the client's limit";
    EXPECT_FALSE(captured.ok);
    EXPECT_EQ(captured.error, "tmux did not answer");
    // Whatever tmux does with it now, the line is never left half done.
    runFor(500ms);
    std::string screen = pane(session);
    if (screen.find("echo whole") != std::string::npos) {
        EXPECT_TRUE(paneShows(session, "\nwhole-42")) << screen;
    }
    ASSERT_TRUE(request(CLIRequest("send", "1.1", {}, "echo after-$((2+3))", {}, {}, {},
                                   std::vector<std::string>{"Enter"}))
                    .ok);
    EXPECT_TRUE(paneShows(session, "\nafter-5")) << pane(session);
}

// The server without a window: the test starts a new cell's session in
// place of its view.
class SessionWaitTest : public TmuxTest {
  protected:
    CLIServerOptions options() override {
        CLIServerOptions limits = testOptions();
        limits.sessionWait = 3s;
        return limits;
    }

    // Sends the line on another thread; its reply later.
    std::future<std::string> askLater(const std::string& line) {
        return std::async(std::launch::async,
                          [this, line] { return roundTrip(path(), line + "\n"); });
    }

    static bool ready(std::future<std::string>& reply) {
        return reply.wait_for(0s) == std::future_status::ready;
    }
};

TEST_F(SessionWaitTest, NewCellIsAnsweredOnceItsSessionRuns) {
    auto reply = askLater(R"({"kind":"new-cell","row":"1"})");
    ASSERT_TRUE(runUntil([&] { return store().panels.get()[1]->cells.get().size() == 2; }));
    runFor(300ms);
    EXPECT_FALSE(ready(reply)) << "answered before the session ran";
    std::string session = startSession(1, 1, "cat");
    ASSERT_TRUE(runUntil([&] { return ready(reply); }, 5s));
    auto decoded = decodeResponse(reply.get());
    ASSERT_TRUE(decoded && decoded->ok && decoded->cell);
    EXPECT_EQ(decoded->cell->id, cellAt(1, 1)->id.text());
    ASSERT_TRUE(request(CLIRequest("send", decoded->cell->id, {}, "right-after")).ok);
    EXPECT_TRUE(paneShows(session, "right-after"));
}

// A cell whose view is still starting its session (as right after a
// launch): a send and a capture wait for the session; once it is there, or
// for a cell that is not starting, nothing waits.
TEST_F(SessionWaitTest, RequestsToACellStillStartingWaitForItsSession) {
    cellAt(1, 0)->startingSession = true;
    auto sent = askLater(R"({"kind":"send","cell":"1.1","text":"early","keysAfter":["Enter"]})");
    auto captured = askLater(R"({"kind":"capture","cell":"1.1"})");
    runFor(300ms);
    EXPECT_FALSE(ready(sent)) << "answered before the session ran";
    EXPECT_FALSE(ready(captured));
    std::string session = startSession(1, 0, "cat");
    ASSERT_TRUE(runUntil([&] { return ready(sent) && ready(captured); }, 5s));
    EXPECT_EQ(sent.get(), "{\"ok\":true}\n");
    EXPECT_NE(captured.get().find("\"ok\":true"), std::string::npos);
    EXPECT_TRUE(paneShows(session, "early\nearly")); // typed, then echoed by cat

    cellAt(1, 0)->startingSession = false;
    ASSERT_TRUE(tmux({"kill-session", "-t", "=" + session}));
    auto start = std::chrono::steady_clock::now();
    CLIResponse gone = request(CLIRequest("send", "1.1", {}, "late"));
    EXPECT_EQ(gone.error, "tmux session not found: " + session);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A starting cell whose session is still not there when the wait ends: the
// send is not tried and fails as one to a missing session.
TEST_F(SessionWaitTest, ASendToASessionThatNeverCameFailsAsSuch) {
    cellAt(1, 0)->startingSession = true;
    auto start = std::chrono::steady_clock::now();
    auto sent = askLater(R"({"kind":"send","cell":"1.1","text":"late","keysAfter":["Enter"]})");
    ASSERT_TRUE(runUntil([&] { return ready(sent); }, 8s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);
    auto decoded = decodeResponse(sent.get());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->error, "tmux session not found: wm-" + cellAt(1, 0)->id.text());
}

// The same while tmux is stalled: the wait ends without tmux's word, so the
// send is tried and fails as one tmux did not answer, never as one to a
// missing session.
TEST_F(SessionWaitTest, ASendWhileTmuxIsStalledIsNotTakenForAMissingSession) {
    cellAt(1, 0)->startingSession = true;
    test::StoppedServer stopped;
    ASSERT_TRUE(stopped.stop());
    CLIResponse sent = request(CLIRequest("send", "1.1", {}, "late"));
    stopped.resume();
    EXPECT_EQ(sent.error, "tmux did not answer");
}

// Only tmux's own "no" makes a session absent: a wait whose time was gone
// before tmux could be asked (earlier sends to the cell took it) decides
// nothing, and the send is tried.
TEST_F(SessionWaitTest, OnlyTmuxsAnswerMakesASessionAbsent) {
    using CLISessionWait::Found;
    const std::string missing = "wm-" + Uuid::random().text();
    const auto environment = ProcessRunner::inheritedEnvironment();
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(CLISessionWait::awaitSession(missing, now, environment), Found::undecided);
    // Long enough for tmux to answer once on a loaded machine.
    EXPECT_EQ(CLISessionWait::awaitSession(missing, now + 3s, environment), Found::absent);
}

TEST_F(SessionWaitTest, TheWaitIsBoundedAndNotesCellsDoNotWait) {
    auto start = std::chrono::steady_clock::now();
    auto reply = askLater(R"({"kind":"new-row"})");
    ASSERT_TRUE(runUntil([&] { return ready(reply); }, 6s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);
    auto decoded = decodeResponse(reply.get());
    ASSERT_TRUE(decoded && decoded->ok && decoded->rows && decoded->rows->size() == 1u);
    start = std::chrono::steady_clock::now();
    CLIResponse notes = request(CLIRequest("new-cell", {}, "1", {}, {}, {}, "notes"));
    EXPECT_TRUE(notes.ok && notes.cell);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

} // namespace
} // namespace wm::servertest
