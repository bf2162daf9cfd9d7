// "capture" and "send" against real tmux sessions on a private tmux server.
#include "RequireTool.hpp"
#include "ServerFixture.hpp"

#include <TmuxCapture.hpp>
#include <TmuxSend.hpp>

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
    bool paneShows(const std::string& session, const std::string& text) {
        return runUntil([&] { return pane(session).find(text) != std::string::npos; });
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
    std::string name = sessionName(cellAt(1, 0)->id) + "-other";
    ASSERT_TRUE(tmux(
        {"new-session", "-d", "-s", name, "-x", "80", "-y", "10", "echo secret-text; exec cat"}));
    ASSERT_TRUE(paneShows(name, "secret-text"));
    CLIResponse reply = request(CLIRequest("capture", "1.1"));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, "");
    EXPECT_TRUE(request(CLIRequest("send", "1.1", {}, "typed-here")).ok);
    runFor(200ms); // nothing may arrive there
    EXPECT_EQ(pane(name).find("typed-here"), std::string::npos);
}

} // namespace
} // namespace wm::servertest
