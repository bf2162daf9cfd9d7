// The link rules both installers share: where the link goes, how paths are
// cut, and how the privileged runner is started.
#include "CLILink.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace wm;

namespace {

struct PathCase {
    std::string path;
    std::string absolute;
    std::string parent;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A runner that records its standard input and arguments, then exits with the
// status named by its last argument.
const char* const kRecordingRunner = "#!/bin/sh\nout=$1\nreadlink /proc/$$/fd/0 > \"$out\"\n"
                                     "shift\nprintf '%s\\n' \"$@\" >> \"$out\"\n"
                                     "for last; do :; done\nexit \"$last\"\n";

// A runner that runs its arguments as they are, from its own folder, as a
// privileged runner would as another user.
const char* const kPassingRunner = "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 1\nexec \"$@\"\n";

// A private folder holding the runner, named by WENDMOOR_PRIVILEGED_RUNNER
// while the folder lives.
class RunnerFolder {
  public:
    explicit RunnerFolder(const char* script = kRecordingRunner) {
        char pattern[] = "/tmp/wmlinkXXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "";
        std::ofstream(runner()) << script;
        ::chmod(runner().c_str(), 0755);
        ::setenv("WENDMOOR_PRIVILEGED_RUNNER", runner().c_str(), 1);
    }
    ~RunnerFolder() {
        ::unsetenv("WENDMOOR_PRIVILEGED_RUNNER");
        std::filesystem::remove_all(root_);
    }
    std::string root() const { return root_; }
    std::string runner() const { return root_ + "/runner"; }
    std::string record() const { return root_ + "/record"; }

  private:
    std::string root_;
};

} // namespace

TEST(CLILink, PathsAreMadeAbsoluteAndCut) {
    char folder[4096];
    ASSERT_NE(::getcwd(folder, sizeof(folder)), nullptr);
    const std::string cwd = folder;
    const PathCase cases[] = {
        {"/usr/local/bin/wend-moor", "/usr/local/bin/wend-moor", "/usr/local/bin"},
        {"/opt/bin/", "/opt/bin", "/opt"},
        {"/wend-moor", "/wend-moor", "/"},
        {"/", "/", "/"},
        {"bin/wend-moor", cwd + "/bin/wend-moor", cwd + "/bin"},
        {"wend-moor", cwd + "/wend-moor", cwd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLILink::absolutePath(c.path), c.absolute) << c.path;
        EXPECT_EQ(CLILink::parentFolder(c.absolute), c.parent) << c.path;
    }
}

TEST(CLILink, InstallTargetFollowsTheFolderVariable) {
    ::setenv("WENDMOOR_INSTALL_DIR", "/tmp/some where/", 1);
    EXPECT_EQ(CLILink::installTarget(), "/tmp/some where//wend-moor");
    ::setenv("WENDMOOR_INSTALL_DIR", "", 1); // empty counts as unset
    EXPECT_EQ(CLILink::installTarget(), "/usr/local/bin/wend-moor");
    ::unsetenv("WENDMOOR_INSTALL_DIR");
    EXPECT_EQ(CLILink::installTarget(), "/usr/local/bin/wend-moor");
}

TEST(CLILink, PrivilegedStepsKeepEveryPathASeparateArgument) {
    const std::string odd = "/tmp/a b/$(touch x);'\"";
    const std::vector<std::string> install = {
        "/bin/sh", "-c",          "mkdir -p -- \"$1\" && ln -sfT -- \"$2\" \"$3\"", "sh", "/f",
        odd,       "/f/wend-moor"};
    EXPECT_EQ(CLILink::privilegedInstallArguments("/f", odd, "/f/wend-moor"), install);
    const std::vector<std::string> remove = {"/bin/rm", "-f", "--", odd};
    EXPECT_EQ(CLILink::privilegedRemoveArguments(odd), remove);
}

// The shell the steps run in sees the paths only as data: a path holding
// spaces, quotes and a command substitution is linked and removed verbatim,
// and nothing in it runs.
TEST(CLILink, PrivilegedStepsTakeOddPathsVerbatim) {
    RunnerFolder folder(kPassingRunner);
    ASSERT_FALSE(folder.root().empty());
    const std::string odd = " a b $(touch x);`touch y`'\"";
    const std::string dir = folder.root() + "/bin" + odd;
    const std::string source = folder.root() + "/src" + odd + "/wend-moor";
    const std::string target = dir + "/wend-moor";
    using CLILink::RunnerInput;
    ASSERT_TRUE(CLILink::runPrivileged(CLILink::privilegedInstallArguments(dir, source, target),
                                       RunnerInput::Null));
    EXPECT_EQ(CLILink::linkDestination(target), source);
    EXPECT_TRUE(
        CLILink::runPrivileged(CLILink::privilegedRemoveArguments(target), RunnerInput::Null));
    EXPECT_FALSE(CLILink::entryExists(target));
    EXPECT_TRUE(CLILink::isDirectoryEntry(dir));
    EXPECT_FALSE(CLILink::entryExists(folder.root() + "/x"));
    EXPECT_FALSE(CLILink::entryExists(folder.root() + "/y"));
}

TEST(CLILink, RunnerDefaultsToPkexec) {
    ::unsetenv("WENDMOOR_PRIVILEGED_RUNNER");
    EXPECT_EQ(CLILink::privilegedRunner(), "/usr/bin/pkexec");
    ::setenv("WENDMOOR_PRIVILEGED_RUNNER", "/opt/runner", 1);
    EXPECT_EQ(CLILink::privilegedRunner(), "/opt/runner");
    ::unsetenv("WENDMOOR_PRIVILEGED_RUNNER");
}

TEST(CLILink, RunnerGetsArgumentsAndItsExitStatusDecides) {
    RunnerFolder folder;
    using CLILink::RunnerInput;
    EXPECT_TRUE(CLILink::runPrivileged({folder.record(), "a b", "0"}, RunnerInput::Null));
    EXPECT_EQ(readFile(folder.record()), "/dev/null\na b\n0\n");
    EXPECT_FALSE(CLILink::runPrivileged({folder.record(), "7"}, RunnerInput::Null));
    ::setenv("WENDMOOR_PRIVILEGED_RUNNER", "/nonexistent/runner", 1);
    EXPECT_FALSE(CLILink::runPrivileged({folder.record(), "0"}, RunnerInput::Null));
}

TEST(CLILink, InheritedInputIsTheCallersOwn) {
    RunnerFolder folder;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int savedInput = ::dup(STDIN_FILENO);
    ::dup2(pipeEnds[0], STDIN_FILENO);
    const bool ran =
        CLILink::runPrivileged({folder.record(), "0"}, CLILink::RunnerInput::Inherited);
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_TRUE(ran);
    EXPECT_EQ(readFile(folder.record()).rfind("pipe:", 0), 0u) << readFile(folder.record());
}
