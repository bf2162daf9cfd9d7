/*
 * Checks the static helpers of ProcessLocator by calling them with fixed inputs and comparing
 * their results. Most cases pass an inherited environment and kHome to shellEnvironment and read
 * back PATH, TERM, TERM_PROGRAM, LANG and TERMINFO_DIRS. The other cases cover the choice of login
 * shell, /proc directory links, directory reports and the fallback start folder. Three tests also
 * depend on the live process: its environment, its working directory and $HOME.
 */
#include "ProcessLocator.hpp"
#include "RequireTool.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace wm {
namespace {

using Environment = ProcessLocator::Environment;

// A fixed home folder, so the expected PATH and TERMINFO_DIRS strings can spell out their
// home-based entries in full.
const std::string kHome = "/home/u";

TEST(ProcessLocatorTests, PathWithoutInheritedPathStartsFromTheSystemFolders) {
    auto environment = ProcessLocator::shellEnvironment({}, kHome);
    // With no inherited PATH, the result starts with /usr/bin:/bin and then appends the additions,
    // three of them built from kHome.
    EXPECT_EQ(environment["PATH"], "/usr/bin:/bin:/usr/local/bin:/opt/homebrew/bin:"
                                   "/home/u/.local/bin:/home/u/.npm-global/bin:"
                                   "/home/u/.nvm/versions/node");
}

TEST(ProcessLocatorTests, InheritedPathKeepsEveryEntryAndGainsTheAdditions) {
    auto environment = ProcessLocator::shellEnvironment({{"PATH", "/usr/local/bin:/x"}}, kHome);
    // The inherited entries come first and replace /usr/bin:/bin. The additions are appended
    // without removing duplicates, so /usr/local/bin appears twice.
    EXPECT_EQ(environment["PATH"], "/usr/local/bin:/x:/usr/local/bin:/opt/homebrew/bin:"
                                   "/home/u/.local/bin:/home/u/.npm-global/bin:"
                                   "/home/u/.nvm/versions/node");
}

TEST(ProcessLocatorTests, TermVariablesAreReplacedAndLocaleKeptOrDefaulted) {
    struct Case {
        Environment inherited;
        std::string lang;
        std::string terminfoDirs;
    };
    const std::string defaultDirs =
        "/usr/share/terminfo:/opt/homebrew/share/terminfo:/home/u/.terminfo";
    // The first case has nothing inherited, so the defaults apply. The second keeps an inherited
    // LANG and TERMINFO_DIRS. The third has TERM and TERM_PROGRAM overwritten while LANG "C" is
    // kept.
    const Case cases[] = {
        {{}, "en_US.UTF-8", defaultDirs},
        {{{"LANG", "de_DE.UTF-8"}, {"TERMINFO_DIRS", "/t"}}, "de_DE.UTF-8", "/t"},
        {{{"TERM", "dumb"}, {"TERM_PROGRAM", "other"}, {"LANG", "C"}}, "C", defaultDirs},
    };
    for (const auto& entry : cases) {
        auto environment = ProcessLocator::shellEnvironment(entry.inherited, kHome);
        EXPECT_EQ(environment["TERM"], "xterm-256color");
        EXPECT_EQ(environment["TERM_PROGRAM"], "iTerm.app");
        EXPECT_EQ(environment["LANG"], entry.lang);
        EXPECT_EQ(environment["TERMINFO_DIRS"], entry.terminfoDirs);
    }
}

TEST(ProcessLocatorTests, TmuxVariablesAreRemovedAndTheRestPassesUnchanged) {
    // HOME here differs from kHome, and the test expects it kept, so the home argument does not
    // override an inherited HOME.
    Environment inherited{{"TMUX", "/tmp/tmux-0/default,1,0"},
                          {"TMUX_PANE", "%3"},
                          {"HOME", "/elsewhere"},
                          {"EDITOR", "vi"}};
    auto environment = ProcessLocator::shellEnvironment(inherited, kHome);
    EXPECT_EQ(environment.count("TMUX"), 0u);
    EXPECT_EQ(environment.count("TMUX_PANE"), 0u);
    EXPECT_EQ(environment["HOME"], "/elsewhere");
    EXPECT_EQ(environment["EDITOR"], "vi");
}

TEST(ProcessLocatorTests, ProcessEnvironmentFollowsOurOwnAndDropsTmux) {
    // A value that itself contains '=' shows that environmentList writes name=value without
    // altering the value. Both variables are unset again before the checks, so later tests see the
    // process environment as it was.
    setenv("WM_LOCATOR_PROBE", "a=b", 1);
    setenv("TMUX", "/tmp/nested,1,0", 1);
    auto environment = ProcessLocator::shellEnvironment();
    unsetenv("WM_LOCATOR_PROBE");
    unsetenv("TMUX");
    EXPECT_EQ(environment["WM_LOCATOR_PROBE"], "a=b");
    EXPECT_EQ(environment.count("TMUX"), 0u);
    auto list = ProcessLocator::environmentList(environment);
    EXPECT_NE(std::find(list.begin(), list.end(), "WM_LOCATOR_PROBE=a=b"), list.end());
}

TEST(ProcessLocatorTests, LoginShellPrefersZshThenThePasswdShell) {
    // Every case below relies on /bin/sh being executable.
    REQUIRE_TOOL(access("/bin/sh", X_OK) == 0, "no /bin/sh");
    // The first argument is the preferred shell and the second the passwd shell. An executable
    // first argument wins, and programName is its last path component.
    auto zsh = ProcessLocator::loginShell("/bin/sh", "/bin/false");
    EXPECT_EQ(zsh.path, "/bin/sh");
    EXPECT_EQ(zsh.arguments, std::vector<std::string>{"-l"});
    EXPECT_EQ(zsh.programName, "sh");

    auto passwd = ProcessLocator::loginShell("/nonexistent/zsh", "/bin/sh");
    EXPECT_EQ(passwd.path, "/bin/sh");
    EXPECT_EQ(passwd.arguments, std::vector<std::string>{"-l"});

    // When neither candidate is usable, including an empty passwd shell, the result is /bin/sh.
    auto neither = ProcessLocator::loginShell("/nonexistent/zsh", "");
    EXPECT_EQ(neither.path, "/bin/sh");
}

TEST(ProcessLocatorTests, DirectoryLinksOfDeletedFoldersAreDropped) {
    // The " (deleted)" suffix, which Linux appends to /proc cwd links of removed folders, gives
    // nullopt, and so does an empty link.
    EXPECT_EQ(ProcessLocator::directoryFromLink("/tmp/x"), "/tmp/x");
    EXPECT_EQ(ProcessLocator::directoryFromLink("/tmp/x (deleted)"), std::nullopt);
    EXPECT_EQ(ProcessLocator::directoryFromLink(""), std::nullopt);
}

TEST(ProcessLocatorTests, WorkingDirectoryOfOurOwnProcess) {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    // The result is compared with getcwd of the test process itself, and pid 0 gives nullopt.
    EXPECT_EQ(ProcessLocator::workingDirectory(getpid()), std::string(buffer));
    EXPECT_EQ(ProcessLocator::workingDirectory(0), std::nullopt);
}

TEST(ProcessLocatorTests, DirectoryReportsBecomePaths) {
    struct Case {
        std::string report;
        std::string path;
    };
    // For a file URL the host part is dropped, whatever it is, and percent escapes are decoded:
    // %20 becomes a space, and %23, %7B and %7D become '#', '{' and '}'. Plain paths pass through
    // unchanged.
    const Case cases[] = {
        {"file://h/Users/a/My%20Dir", "/Users/a/My Dir"},
        {"file:///tmp/x", "/tmp/x"},
        {"file://host.example/tmp/%23%7Bpane_id%7D", "/tmp/#{pane_id}"},
        {"/plain/path", "/plain/path"},
        {"/", "/"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(ProcessLocator::pathFromDirectoryReport(entry.report), entry.path)
            << entry.report;
}

TEST(ProcessLocatorTests, StartFolderFallsBackToHomeWhenTheFolderIsGone) {
    // The expected fallback is read from $HOME at run time, so the fallback checks run only when
    // HOME is set and not empty. /etc/passwd exists but is a file, so it also falls back.
    const char* home = std::getenv("HOME");
    std::string expectedHome = home && *home ? home : "";
    EXPECT_EQ(ProcessLocator::startFolder("/tmp"), "/tmp");
    if (!expectedHome.empty()) {
        EXPECT_EQ(ProcessLocator::startFolder("/nonexistent/folder"), expectedHome);
        EXPECT_EQ(ProcessLocator::startFolder(""), expectedHome);
        EXPECT_EQ(ProcessLocator::startFolder("/etc/passwd"), expectedHome);
    }
}

} // namespace
} // namespace wm
