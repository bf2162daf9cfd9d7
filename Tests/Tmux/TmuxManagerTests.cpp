/*
 * Tests TmuxManager in three layers. The first finds a tmux executable in a candidate list built
 * from WENDMOOR_TMUX and fixed folders. The second turns tmux's text output into session names and
 * a pane folder. The third sends commands to a private live server set up by the PrivateTmuxServer
 * fixture. Lookup tests write tiny shell scripts into a temporary folder, so each result shows
 * which candidate was run and accepted. Server tests create sessions, call TmuxManager, then read
 * the server's state back.
 */
#include "ProcessEnded.hpp"
#include "TmuxManager.hpp"
#include "TmuxTestSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace wm {
namespace {

using test::PrivateTmuxServer;
using test::waitFor;

// Writes a small program; closed before anything runs it.
void writeProgram(const std::string& path, const std::string& text, mode_t mode) {
    // Close-on-exec keeps this write descriptor out of any child started meanwhile. Exec of a file
    // still open for writing can fail with ETXTBSY.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Open's mode is reduced by the umask and ignored when the file already exists, so the mode is
    // set again here.
    chmod(path.c_str(), mode);
}

// Gives each test a fresh folder holding two accepting scripts, a non-executable copy, a script
// that always fails and a subfolder. Names never created, such as "missing", stand for absent
// paths.
class TmuxLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test::makeTempFolder();
        ASSERT_FALSE(folder_.empty());
        // The script succeeds only when called with exactly the one argument -V.
        const std::string accepts = "#!/bin/sh\n[ \"$1\" = -V ] && [ $# -eq 1 ]\n";
        writeProgram(path("good"), accepts, 0755);
        writeProgram(path("good2"), accepts, 0755);
        writeProgram(path("notexec"), accepts, 0644);
        writeProgram(path("fails"), "#!/bin/sh\nexit 1\n", 0755);
        ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    std::string folder_;
};

TEST_F(TmuxLookup, TakesTheFirstExecutableCandidateWhoseVersionRunSucceeds) {
    struct Case {
        std::vector<std::string> candidates;
        std::optional<std::string> accepted;
    };
    // Candidates are rejected when missing, not executable, a folder, or failing their -V run. The
    // first accepted one wins, so good2 beats good when listed before it. An empty list finds
    // nothing.
    const std::vector<Case> cases{
        {{"missing", "notexec", "good"}, "good"},
        {{"fails", "good"}, "good"},
        {{"folder", "good2", "good"}, "good2"},
        {{"good", "good2"}, "good"},
        {{"notexec", "fails", "folder", "missing"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> candidates;
        for (const auto& name : c.candidates)
            candidates.push_back(path(name));
        // Names become full paths inside the test folder, as lookup returns them.
        auto expected = c.accepted ? std::optional(path(*c.accepted)) : std::nullopt;
        EXPECT_EQ(TmuxManager::lookup(candidates), expected)
            << testing::PrintToString(c.candidates);
    }
}

// A candidate whose "-V" never answers is given up at its limit and the next
// one is tried; the whole lookup ends within its own limit, however many
// candidates hang.
TEST_F(TmuxLookup, ACandidateThatNeverAnswersIsPassedOverInTime) {
    using namespace std::chrono_literals;
    // The script stops itself, so its -V run neither answers nor exits until it is killed.
    writeProgram(path("hangs"), "#!/bin/sh\nkill -STOP $$\n", 0755);
    auto environment = ProcessRunner::inheritedEnvironment();
    // With 5 s overall, the hanging candidate is abandoned and good is still reached.
    EXPECT_EQ(TmuxManager::lookup({path("hangs"), path("good")}, environment, 5s), path("good"));
    auto start = std::chrono::steady_clock::now();
    // With 1 s for the whole lookup, time runs out in the hanging candidates, so good is never
    // reached and nothing is found.
    EXPECT_EQ(TmuxManager::lookup({path("hangs"), path("hangs"), path("hangs"), path("good")},
                                  environment, 1s),
              std::nullopt);
    // Each "-V" alone could take 2 s: 6 s for the three.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(TmuxCandidates, WendMoorTmuxIsTriedFirst) {
    auto defaults = TmuxManager::defaultCandidates();
    // Only a variable named exactly WENDMOOR_TMUX with a non-empty value adds a candidate; a
    // longer name or an empty value changes nothing.
    EXPECT_EQ(TmuxManager::candidates({"PATH=/bin", "WENDMOOR_TMUX_X=/no"}), defaults);
    EXPECT_EQ(TmuxManager::candidates({"WENDMOOR_TMUX="}), defaults);
    // A set value is put before the defaults, which keep their order.
    auto first = TmuxManager::candidates({"HOME=/h", "WENDMOOR_TMUX=/opt/x/tmux"});
    ASSERT_EQ(first.size(), defaults.size() + 1);
    EXPECT_EQ(first.front(), "/opt/x/tmux");
    EXPECT_EQ(std::vector(first.begin() + 1, first.end()), defaults);
}

TEST(TmuxCandidates, FixedPathsComeBeforeTheOneBesideOurExecutable) {
    char exe[PATH_MAX] = {};
    // One byte is kept back so the zero-filled buffer stays terminated after readlink, which does
    // not add a terminator.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string folder = exe;
    folder.resize(folder.rfind('/'));
    std::vector<std::string> expected{"/opt/homebrew/bin/tmux", "/usr/local/bin/tmux",
                                      "/usr/bin/tmux", folder + "/tmux"};
    EXPECT_EQ(TmuxManager::defaultCandidates(), expected);
}

TEST(TmuxOutput, SessionListKeepsOnlyOurPrefixUntrimmed) {
    struct Case {
        std::string output;
        std::vector<std::string> names;
    };
    // Only lines starting with wm- are kept, and kept unchanged. A leading space hides the prefix,
    // a trailing space stays, and a last line without a newline still counts. A line holding byte
    // 0xff yields nothing.
    const std::vector<Case> cases{
        {"other\nwm-E621E1F8-C36C-495A-93FC-0C247A3E6E5F\nxwm-1\n",
         {"wm-E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}},
        {"wm-a\nwm-b", {"wm-a", "wm-b"}},
        {" wm-a\nwm-b \n", {"wm-b "}},
        {"", {}},
        {"wm-\xff\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TmuxManager::sessionNamesFrom(c.output), c.names) << c.output;
}

TEST(TmuxOutput, PaneCwdIsTrimmedAndNeverEmpty) {
    struct Case {
        std::string output;
        std::optional<std::string> path;
    };
    // Surrounding spaces, tabs, carriage returns and newlines are trimmed. Text that is empty
    // after trimming, or holds byte 0xff, gives no folder.
    const std::vector<Case> cases{
        {"/tmp/a\n", "/tmp/a"},        {"  /tmp/with space \r\n", "/tmp/with space"},
        {" \n\t", std::nullopt},       {"", std::nullopt},
        {"/tmp/\xff\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TmuxManager::paneCwdFrom(c.output), c.path) << c.output;
}

using TmuxServer = PrivateTmuxServer;

TEST_F(TmuxServer, WithoutAServerThereAreNoSessions) {
    // No session has been made, so listing yields nothing and has-session fails, which run reports
    // as false.
    EXPECT_TRUE(TmuxManager::listSessions().empty());
    EXPECT_FALSE(TmuxManager::run({"has-session", "-t", "wm-none"}));
}

TEST_F(TmuxServer, ListSessionsNamesOnlyOurs) {
    std::string ours = sessionName(Uuid::random());
    newSession("other");
    newSession(ours);
    // "other" and a name with a character before the wm- prefix are not ours.
    newSession("x" + sessionName(Uuid::random()));
    EXPECT_EQ(TmuxManager::listSessions(), std::vector<std::string>{ours});
}

TEST_F(TmuxServer, KillSessionEndsThatSessionOnly) {
    std::string first = sessionName(Uuid::random());
    std::string second = sessionName(Uuid::random());
    newSession(first);
    newSession(second);
    TmuxManager::killSession(first);
    EXPECT_EQ(TmuxManager::listSessions(), std::vector<std::string>{second});
    TmuxManager::killSession("wm-no-such-session"); // no effect, no hang
    EXPECT_EQ(TmuxManager::listSessions(), std::vector<std::string>{second});
}

TEST_F(TmuxServer, PaneCwdReportsTheSessionsDirectory) {
    std::string cwd = folder_ + "/work dir";
    ASSERT_TRUE(std::filesystem::create_directory(cwd));
    std::string session = sessionName(Uuid::random());
    newSession(session, cwd);
    // A new pane reports its folder only once its shell has started there.
    std::string expected = std::filesystem::canonical(cwd).string();
    EXPECT_TRUE(waitFor([&] { return TmuxManager::paneCwd(session) == expected; }))
        << TmuxManager::paneCwd(session).value_or("(none)");
    EXPECT_EQ(TmuxManager::paneCwd("wm-no-such-session"), std::nullopt);
}

TEST_F(TmuxServer, CleanupKillsOnlyOurOldSessionsWithoutACell) {
    Uuid kept = Uuid::random();
    std::string orphan = sessionName(Uuid::random());
    std::string lowerCase = sessionName(Uuid::random());
    // Lowercases everything after "wm-". The result resembles our session name in every way but
    // letter case, and is treated as the user's.
    std::transform(lowerCase.begin() + 3, lowerCase.end(), lowerCase.begin() + 3,
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The user's own sessions, whatever they look like.
    const std::vector<std::string> theirs = {
        "other",
        "x" + orphan,
        "wm-notes",
        "wm-x",
        sessionName(kept) + "-mine",
        "wm-",
        orphan + "0",
        lowerCase,
        "wm--" + orphan.substr(3),
    };
    for (const auto& name : theirs)
        newSession(name);
    newSession(sessionName(kept));
    newSession(orphan);

    // Sessions made after this process started belong to it: never orphans.
    TmuxManager::cleanupOrphans({}, ProcessRunner::inheritedEnvironment());
    EXPECT_EQ(allSessions().size(), theirs.size() + 2);

    // A cutoff one second ahead makes every session old. Only the orphan is killed; kept has a
    // cell and the look-alikes do not match exactly.
    TmuxManager::cleanupOrphans({kept}, std::time(nullptr) + 1,
                                ProcessRunner::inheritedEnvironment());
    auto left = allSessions();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = theirs;
    expected.push_back(sessionName(kept));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    // With no cells left, kept is killed as an orphan too, while the user's sessions still remain.
    TmuxManager::cleanupOrphans({}, std::time(nullptr) + 1, ProcessRunner::inheritedEnvironment());
    left = allSessions();
    std::sort(left.begin(), left.end());
    expected = theirs;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// The option set-up is once per process; ctest gives every test its own.
TEST_F(TmuxServer, ConfigureGlobalsRetriesUntilTheServerTakesThem) {
    TmuxManager::configureGlobals(); // no server yet: nothing applied
    newSession(sessionName(Uuid::random()));
    // The earlier call found no server, so the new server shows its own default.
    EXPECT_EQ(globalOption("mouse"), "mouse off\n");

    std::vector<std::thread> callers;
    // Four concurrent calls on the now-running server apply the options.
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([] { TmuxManager::configureGlobals(); });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(globalOption("mouse"), "mouse on\n");
    EXPECT_EQ(globalOption("extended-keys"), "extended-keys on\n");
    EXPECT_EQ(globalOption("update-environment"), "update-environment[0] TERM_PROGRAM\n");

    // Once applied, later calls leave the server alone.
    ASSERT_TRUE(TmuxManager::run({"set-option", "-g", "mouse", "off"}));
    // Later calls leave the server alone, so the user's mouse off stays.
    TmuxManager::configureGlobals();
    EXPECT_EQ(globalOption("mouse"), "mouse off\n");
}

// tmux ends its server with its last session. A server started anew gets
// the options again; the server that took them keeps what the user changed
// since, also when one of its sessions ended.
TEST_F(TmuxServer, AServerStartedAnewGetsTheOptionsAgain) {
    const auto environment = ProcessRunner::inheritedEnvironment();
    const std::string first = sessionName(Uuid::random());
    const std::string second = sessionName(Uuid::random());
    newSession(first);
    newSession(second);
    TmuxManager::configureGlobals();
    EXPECT_EQ(globalOption("mouse"), "mouse on\n");
    EXPECT_TRUE(TmuxManager::globalsConfigured(environment));

    ASSERT_TRUE(TmuxManager::run({"set-option", "-g", "mouse", "off"}));
    TmuxManager::killSession(first);
    // Ending one session makes globalsConfigured report false, yet configureGlobals then reports
    // true again without resetting mouse, the user's change.
    EXPECT_FALSE(TmuxManager::globalsConfigured(environment));
    TmuxManager::configureGlobals();
    EXPECT_TRUE(TmuxManager::globalsConfigured(environment));
    EXPECT_EQ(globalOption("mouse"), "mouse off\n");

    // The server's own pid, so its exit can be awaited.
    const int server = std::atoi(
        ProcessRunner::run(tmux_, {"display-message", "-p", "#{pid}"}, true).output.c_str());
    ASSERT_GT(server, 0);
    TmuxManager::killSession(second);
    // Waiting until the process is gone ensures the next session starts a new server rather than
    // reusing the dying one.
    ASSERT_TRUE(waitFor([&] { return test::processEnded(server); }));
    newSession(first);
    ASSERT_EQ(globalOption("mouse"), "mouse off\n"); // a new server's own setting
    EXPECT_FALSE(TmuxManager::globalsConfigured(environment));
    TmuxManager::configureGlobals();
    EXPECT_EQ(globalOption("mouse"), "mouse on\n");
    EXPECT_EQ(globalOption("extended-keys"), "extended-keys on\n");
    EXPECT_TRUE(TmuxManager::globalsConfigured(environment));
}

TEST_F(TmuxServer, SendKeysReachesThePane) {
    std::string session = sessionName(Uuid::random());
    newSession(session);
    // The echoed command line reads "wm sent"; only the command's output joins it.
    TmuxManager::sendKeys(session, {"printf '%s-%s\\n' wm sent", "Enter"});
    std::string screen;
    auto screenShowsAnswer = [&] {
        // The pane is captured again on each poll, since the shell runs the keys on its own time.
        screen = ProcessRunner::run(tmux_, {"capture-pane", "-p", "-t", session}, true).output;
        return screen.find("wm-sent") != std::string::npos;
    };
    EXPECT_TRUE(waitFor(screenShowsAnswer)) << screen;
}

} // namespace
} // namespace wm
