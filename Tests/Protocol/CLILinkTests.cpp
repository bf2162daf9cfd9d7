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

// One case: the input path, what absolutePath should give, and the parentFolder of that result.
struct PathCase {
    std::string path;
    std::string absolute;
    std::string parent;
};

// Reads the whole file; a file that is missing reads as empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private folder holding a runner that records its standard input and
// arguments, then exits with the status named by its last argument.
class RunnerFolder {
public:
    // The script takes the record file as $1, writes there the target of its standard input
    // descriptor, then each remaining argument on its own line, and exits with the last argument
    // as its status; the variable points CLILink at it.
    RunnerFolder() {
        char pattern[] = "/tmp/wmlinkXXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "";
        std::ofstream(runner()) << "#!/bin/sh\nout=$1\nreadlink /proc/$$/fd/0 > \"$out\"\n"
                                   "shift\nprintf '%s\\n' \"$@\" >> \"$out\"\n"
                                   "for last; do :; done\nexit \"$last\"\n";
        ::chmod(runner().c_str(), 0755);
        ::setenv("WENDMOOR_PRIVILEGED_RUNNER", runner().c_str(), 1);
    }
    // Clears the variable so later tests see the default runner again.
    ~RunnerFolder() {
        ::unsetenv("WENDMOOR_PRIVILEGED_RUNNER");
        std::filesystem::remove_all(root_);
    }
    std::string runner() const { return root_ + "/runner"; }
    std::string record() const { return root_ + "/record"; }

private:
    std::string root_;
};

} // namespace

// A trailing slash is dropped, the root stays the root, and relative paths are joined to the
// working folder; the parent of a top-level entry is /.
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

// The folder is joined with /wend-moor as given, so its own trailing slash leaves a double slash;
// an empty value and an unset one both fall back to /usr/local/bin.
TEST(CLILink, InstallTargetFollowsTheFolderVariable) {
    ::setenv("WENDMOOR_INSTALL_DIR", "/tmp/some where/", 1);
    EXPECT_EQ(CLILink::installTarget(), "/tmp/some where//wend-moor");
    ::setenv("WENDMOOR_INSTALL_DIR", "", 1); // empty counts as unset
    EXPECT_EQ(CLILink::installTarget(), "/usr/local/bin/wend-moor");
    ::unsetenv("WENDMOOR_INSTALL_DIR");
    EXPECT_EQ(CLILink::installTarget(), "/usr/local/bin/wend-moor");
}

// Each path goes in as a positional argument, $1 to $3 after sh as $0, so the shell never reads
// the path's space, quotes or $(…) as script; -- stops a path from being read as an option.
TEST(CLILink, PrivilegedStepsKeepEveryPathASeparateArgument) {
    const std::string odd = "/tmp/a b/$(touch x);'\"";
    const std::vector<std::string> install = {
        "/bin/sh", "-c", "mkdir -p -- \"$1\" && ln -sfT -- \"$2\" \"$3\"", "sh",
        "/f",      odd,  "/f/wend-moor"};
    EXPECT_EQ(CLILink::privilegedInstallArguments("/f", odd, "/f/wend-moor"), install);
    const std::vector<std::string> remove = {"/bin/rm", "-f", "--", odd};
    EXPECT_EQ(CLILink::privilegedRemoveArguments(odd), remove);
}

TEST(CLILink, RunnerDefaultsToPkexec) {
    ::unsetenv("WENDMOOR_PRIVILEGED_RUNNER");
    EXPECT_EQ(CLILink::privilegedRunner(), "/usr/bin/pkexec");
    ::setenv("WENDMOOR_PRIVILEGED_RUNNER", "/opt/runner", 1);
    EXPECT_EQ(CLILink::privilegedRunner(), "/opt/runner");
    ::unsetenv("WENDMOOR_PRIVILEGED_RUNNER");
}

// With Null input the runner's standard input is /dev/null and "a b" arrives as one argument;
// status 0 gives true, status 7 false, and a runner that cannot start gives false.
TEST(CLILink, RunnerGetsArgumentsAndItsExitStatusDecides) {
    RunnerFolder folder;
    using CLILink::RunnerInput;
    EXPECT_TRUE(CLILink::runPrivileged({folder.record(), "a b", "0"}, RunnerInput::Null));
    EXPECT_EQ(readFile(folder.record()), "/dev/null\na b\n0\n");
    EXPECT_FALSE(CLILink::runPrivileged({folder.record(), "7"}, RunnerInput::Null));
    ::setenv("WENDMOOR_PRIVILEGED_RUNNER", "/nonexistent/runner", 1);
    EXPECT_FALSE(CLILink::runPrivileged({folder.record(), "0"}, RunnerInput::Null));
}

// Standard input is swapped for a pipe's read end around the call and restored at once; a record
// that starts with pipe: shows the runner got the caller's descriptor.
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
