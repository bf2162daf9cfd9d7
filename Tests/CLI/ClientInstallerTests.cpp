// "install" and "uninstall" in a temporary folder, with a fake privileged
// runner that records its arguments and then runs them, succeeds or refuses.
#include "ClientHarness.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace wm::test {
namespace {

// Run by the runner as `/bin/sh -c`, with $0 set to "sh" and the parent folder, the program and
// the target as $1 to $3: it makes the parent folder, then a link at the target that replaces any
// entry there (-f) and takes the target as the link's own name even when it is a folder or a link
// to one (-T). The `--` keeps paths that start with a dash from being read as options.
const std::string kInstallScript = "mkdir -p -- \"$1\" && ln -sfT -- \"$2\" \"$3\"";

// Resolves every link and relative part of the path; when realpath fails, for instance because the
// path does not exist, the path comes back unchanged.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

// readlink does not end the buffer with a NUL, so the string is built from the returned length; a
// path that is not a link gives -1 and false. The comparison is with the link's stored text, not
// with where it leads, so `destination` must be spelled exactly as the client writes it.
bool isLinkTo(const std::string& path, const std::string& destination) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof(buffer));
    return n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == destination;
}

// lstat does not follow a link, so a link to a folder does not count as a folder here.
bool isDirectory(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True for a dangling link too, since lstat looks at the link itself and not at what it names.
bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A temporary folder with the install folder "bin" (not yet made) and a
// runner script that logs each call (arguments NUL-terminated, one call per
// line) and then acts as runner.mode says: "exec" (default), "succeed", "fail".
class Installer : public testing::Test {
  protected:
    // The log and signal files are made writable by all, so the runner can append to them when the
    // client, and so the runner, runs as another user in ReadOnlyFolder. The folder's path is
    // pasted between single quotes in the script, so it must contain no single quote.
    void SetUp() override {
        ::chmod(dir.path().c_str(), 0755);
        folder = dir.path() + "/bin";
        target = folder + "/wend-moor";
        runner = dir.path() + "/runner";
        writeFile(dir.path() + "/runner.log", "", 0666);
        writeFile(dir.path() + "/runner.sig", "", 0666);
        // Each call appends its arguments, each ended by a NUL, then one newline, and appends its
        // SigIgn line to runner.sig; with no mode file or an unknown mode it then replaces itself
        // with the command it was given, so the step meant to be privileged really happens.
        writeFile(runner,
                  "#!/bin/sh\n"
                  "d='" +
                      dir.path() +
                      "'\n"
                      "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"$d/runner.log\"\n"
                      "printf '\\n' >> \"$d/runner.log\"\n"
                      "grep '^SigIgn' /proc/$$/status >> \"$d/runner.sig\"\n"
                      "case \"$(cat \"$d/runner.mode\" 2>/dev/null)\" in\n"
                      "  succeed) exit 0;;\n"
                      "  fail) echo 'Request dismissed' >&2; exit 126;;\n"
                      "esac\n"
                      "exec \"$@\"\n",
                  0755);
    }

    // Read by the runner at each call: "succeed" exits 0 without doing anything, and "fail" prints
    // a refusal and exits 126.
    void mode(const std::string& name) { writeFile(dir.path() + "/runner.mode", name, 0644); }

    // HOME and the working directory both point into the temporary folder, so a relative target
    // like "rel/wm" resolves under it; the two WENDMOOR variables send the default install folder
    // and the runner there too.
    ClientOptions options() {
        ClientOptions o;
        o.environment = {"HOME=" + dir.path(), "WENDMOOR_INSTALL_DIR=" + folder,
                         "WENDMOOR_PRIVILEGED_RUNNER=" + runner};
        o.workingDirectory = dir.path();
        return o;
    }

    ClientRun run(const std::vector<std::string>& arguments) {
        return ClientProcess(arguments, options()).finish();
    }

    // Every runner call, each as its argument list.
    std::vector<std::vector<std::string>> runnerCalls() {
        std::vector<std::vector<std::string>> calls;
        const std::string log = readFile(dir.path() + "/runner.log");
        std::size_t start = 0;
        // Splits the log on newlines into calls and each call on NULs into arguments: "a\0b
        // c\0\n\0\n" gives {"a", "b c"} and {""}. An argument holding a newline would split its
        // call in two, so no test path contains one.
        for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
            std::vector<std::string> call;
            const std::string entry = log.substr(start, end - start);
            for (std::size_t at = 0, zero; (zero = entry.find('\0', at)) != std::string::npos;
                 at = zero + 1)
                call.push_back(entry.substr(at, zero - at));
            calls.push_back(call);
        }
        return calls;
    }

    std::vector<std::string> installCall(const std::string& at) {
        // The exact argument list the client must give the runner for a link at `at`; the parent
        // is everything before the last slash, so "/t/bin/wend-moor" yields "/t/bin".
        return {"/bin/sh", "-c", kInstallScript, "sh", at.substr(0, at.rfind('/')), source, at};
    }

    std::string installed(const std::string& at) {
        return "Installed: " + at + " -> " + source + "\n";
    }

    // Printed when the direct attempt fails and the client turns to the runner; tests that reach
    // the runner expect it ahead of installed().
    std::string needAdmin(const std::string& at) {
        return "Need administrator privileges to install at " + at + ".\n";
    }

    void makeFolder() { ::mkdir(folder.c_str(), 0755); }

    TempDir dir;
    std::string folder, target, runner;
    // Resolved so that the expected link text is the program's real path, not a link or a relative
    // spelling of it.
    const std::string source = realPath(WEND_MOOR_BINARY);
};

// What sits at the target before a direct install.
enum class Before { Nothing, File, OtherLink, DanglingLink };

// One row of DirectInstall: `name` becomes the test's suffix, `before` is the entry laid at the
// target and `force` says whether --force is passed.
struct DirectCase {
    std::string name;
    Before before;
    bool force;
};
// Lets gtest show a failing case by its name rather than as raw bytes.
void PrintTo(const DirectCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectInstall : public Installer, public testing::WithParamInterface<DirectCase> {};

// In every case the install folder is writable, so the client must link directly: the runner log
// stays empty, and the file "other" that a link pointed to keeps its contents, so replacing a link
// never writes through it.
TEST_P(DirectInstall, ReplacesTheEntryWithoutTheRunner) {
    makeFolder();
    const std::string other = dir.path() + "/other";
    writeFile(other, "x");
    switch (GetParam().before) {
    case Before::Nothing:
        break;
    case Before::File:
        writeFile(target, "old");
        break;
    case Before::OtherLink:
        ASSERT_EQ(::symlink(other.c_str(), target.c_str()), 0);
        break;
    case Before::DanglingLink:
        ASSERT_EQ(::symlink((dir.path() + "/gone").c_str(), target.c_str()), 0);
        break;
    }
    std::vector<std::string> arguments{"install"};
    if (GetParam().force)
        arguments.push_back("--force");
    ClientRun r = run(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, installed(target));
    EXPECT_TRUE(isLinkTo(target, source));
    EXPECT_TRUE(runnerCalls().empty());
    EXPECT_EQ(readFile(other), "x");
}

// A dangling link with --force is left out, since it takes the runner route tested in
// DanglingLinkWithForceGoesThroughTheRunner. The lambda names each instance after its case, so
// names must stay unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Entries, DirectInstall,
                         testing::Values(DirectCase{"fresh", Before::Nothing, false},
                                         DirectCase{"freshForce", Before::Nothing, true},
                                         DirectCase{"file", Before::File, false},
                                         DirectCase{"fileForce", Before::File, true},
                                         DirectCase{"otherLink", Before::OtherLink, false},
                                         DirectCase{"otherLinkForce", Before::OtherLink, true},
                                         DirectCase{"danglingLink", Before::DanglingLink, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Installer, CreatesMissingParentFolders) {
    // None of a, b and c exists beforehand; the client has to make all three.
    const std::string deep = dir.path() + "/a/b/c/wend-moor";
    ClientRun r = run({"install", deep});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, installed(deep));
    EXPECT_TRUE(isLinkTo(deep, source));
}

TEST_F(Installer, AlreadyInstalledChangesNothingEvenThroughTheLink) {
    makeFolder();
    ASSERT_EQ(::symlink(source.c_str(), target.c_str()), 0);
    ClientRun r = run({"install"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Already installed at " + target + "\n");
    // The second run starts the client through the link itself; even with --force the link,
    // already pointing at the program, is left alone.
    ClientOptions o = options();
    o.program = target;
    r = ClientProcess({"install", "--force"}, o).finish();
    EXPECT_EQ(r.out, "Already installed at " + target + "\n");
    EXPECT_TRUE(runnerCalls().empty());
}

// The client placed at the target as a file of its own (an installed copy, or
// the target reached through a linked folder) is never swapped for a link to
// itself, which would delete the program and leave a link that loops. A copy
// of the client runs here, so a failure spoils nothing else.
TEST_F(Installer, ClientFileAtTargetIsAlreadyInstalled) {
    makeFolder();
    std::filesystem::copy_file(WEND_MOOR_BINARY, target);
    ::chmod(target.c_str(), 0755);
    const std::string bytes = readFile(target);
    const std::string linked = dir.path() + "/linked";
    ASSERT_EQ(::symlink(folder.c_str(), linked.c_str()), 0);
    ClientOptions o = options();
    o.program = target;
    const std::vector<std::vector<std::string>> commands = {
        {"install"}, {"install", "--force"}, {"install", linked + "/wend-moor"}};
    for (const auto& command : commands) {
        ClientRun r = ClientProcess(command, o).finish();
        EXPECT_EQ(r.status, 0) << r.err;
        // The message names the path as given: for {"install", ".../linked/wend-moor"} the second
        // argument starts with '/', so that path is expected; for {"install", "--force"} it starts
        // with '-', so the default target is expected.
        EXPECT_EQ(r.out, "Already installed at " +
                             (command.size() == 2 && command[1][0] == '/' ? command[1] : target) +
                             "\n");
        EXPECT_FALSE(std::filesystem::is_symlink(target));
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole program's bytes.
        EXPECT_TRUE(readFile(target) == bytes);
    }
    EXPECT_TRUE(runnerCalls().empty());
}

// With --force a dangling link stays for the direct route, so the runner makes
// the link; its arguments carry the paths as they are.
TEST_F(Installer, DanglingLinkWithForceGoesThroughTheRunner) {
    makeFolder();
    ASSERT_EQ(::symlink("/nonexistent/wm", target.c_str()), 0);
    ClientRun r = run({"install", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The direct attempt fails, the notice is printed, and the runner in its default "exec" mode
    // then makes the link for real.
    EXPECT_EQ(r.out, needAdmin(target) + installed(target));
    EXPECT_EQ(runnerCalls(), std::vector<std::vector<std::string>>{installCall(target)});
    EXPECT_TRUE(isLinkTo(target, source));
    // The runner gets SIGPIPE back at its default, not ignored.
    const std::string mask = readFile(dir.path() + "/runner.sig");
    ASSERT_EQ(mask.rfind("SigIgn:", 0), 0u) << mask;
    // The line is "SigIgn:" then a hex mask in which signal N is bit N-1; SIGPIPE is signal 13 on
    // Linux, so bit 12 must be clear. Only one runner call is made, so the file holds just that
    // line.
    EXPECT_EQ(std::stoull(mask.substr(7), nullptr, 16) & (1ull << 12), 0u) << mask;
}

TEST_F(Installer, RefusedRunnerEndsInInstallFailed) {
    makeFolder();
    ASSERT_EQ(::symlink("/nonexistent/wm", target.c_str()), 0);
    mode("fail");
    ClientRun r = run({"install", "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, needAdmin(target));
    // The runner's refusal text comes ahead of the client's own message, and the client's status
    // is 1, not the runner's 126.
    EXPECT_EQ(r.err, "Request dismissed\ninstall failed\n");
}

TEST_F(Installer, MissingRunnerEndsInInstallFailed) {
    makeFolder();
    ASSERT_EQ(::symlink("/nonexistent/wm", target.c_str()), 0);
    ::unlink(runner.c_str());
    ClientRun r = run({"install", "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install failed\n");
}

// Paths are arguments of the runner, never part of a shell line.
TEST_F(Installer, AwkwardPathsReachTheRunnerIntact) {
    // Spaces, both kinds of quotes, command substitutions, a backslash and a semicolon; were the
    // path ever pasted into a shell line, the substitutions would create PWNED and PWNED2 in the
    // working directory, which the last two checks look for.
    const std::string awkward =
        dir.path() + "/we ird 'q' \"d\" $(touch PWNED) `touch PWNED2` \\b; x/wend moor";
    ASSERT_TRUE(std::filesystem::create_directories(awkward.substr(0, awkward.rfind('/'))));
    ASSERT_EQ(::symlink("/nonexistent/wm", awkward.c_str()), 0);
    ClientRun r = run({"install", "--force", awkward});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, needAdmin(awkward) + installed(awkward));
    EXPECT_EQ(runnerCalls(), std::vector<std::vector<std::string>>{installCall(awkward)});
    EXPECT_TRUE(isLinkTo(awkward, source));
    EXPECT_FALSE(exists(dir.path() + "/PWNED"));
    EXPECT_FALSE(exists(dir.path() + "/PWNED2"));
}

TEST_F(Installer, RelativeTargetIsMadeAbsoluteForBothRoutes) {
    // "-x" starts with a dash yet is taken as a path relative to the working directory; that
    // folder is writable, so it goes the direct route.
    ClientRun r = run({"install", "-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, installed(dir.path() + "/-x"));
    EXPECT_TRUE(isLinkTo(dir.path() + "/-x", source));

    const std::string absolute = dir.path() + "/rel/wm";
    ASSERT_TRUE(std::filesystem::create_directories(dir.path() + "/rel"));
    ASSERT_EQ(::symlink("/nonexistent/wm", absolute.c_str()), 0);
    // The trailing slash and a --force after the path are both accepted; the expected target has
    // the slash dropped and the working folder prefixed, and the runner gets that absolute form.
    // The first half made no runner call, so the log holds just this one.
    r = run({"install", "rel/wm/", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, needAdmin(absolute) + installed(absolute));
    EXPECT_EQ(runnerCalls(), std::vector<std::vector<std::string>>{installCall(absolute)});
    EXPECT_TRUE(isLinkTo(absolute, source));
}

// A folder at the target is never removed and never reported installed.
TEST_F(Installer, DirectoryAtTargetFails) {
    ASSERT_TRUE(std::filesystem::create_directories(target));
    writeFile(target + "/keep", "k");
    // The first round passes an empty argument and must fail just as --force does; the folder and
    // its file survive both.
    for (const char* force : {"", "--force"}) {
        ClientRun r = run({"install", force});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "install failed\n");
    }
    EXPECT_TRUE(isDirectory(target));
    EXPECT_EQ(readFile(target + "/keep"), "k");
    EXPECT_TRUE(runnerCalls().empty());
}

// A file where a parent folder should be: neither route can make the link.
TEST_F(Installer, ParentThatIsAFileFailsBothRoutes) {
    writeFile(folder, "not a folder");
    ClientRun r = run({"install"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, needAdmin(target));
    EXPECT_NE(r.err.find("install failed\n"), std::string::npos);
    // The direct attempt fails, then the runner really runs the install script and mkdir -p fails
    // on the file; its message may come first in the error output, hence the search instead of
    // equality.
    EXPECT_EQ(runnerCalls(), std::vector<std::vector<std::string>>{installCall(target)});
    EXPECT_EQ(readFile(folder), "not a folder");
}

TEST_F(Installer, UninstallNothingThere) {
    ClientRun r = run({"uninstall"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Not installed at " + target + "\n");
}

TEST_F(Installer, UninstallRemovesTheLink) {
    makeFolder();
    ASSERT_EQ(::symlink(source.c_str(), target.c_str()), 0);
    // The extra argument does not change which target is removed.
    ClientRun r = run({"uninstall", "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Removed " + target + "\n");
    EXPECT_FALSE(exists(target));
    EXPECT_TRUE(runnerCalls().empty());
}

TEST_F(Installer, UninstallLeavesADanglingLink) {
    makeFolder();
    ASSERT_EQ(::symlink("/nonexistent/wm", target.c_str()), 0);
    ClientRun r = run({"uninstall"});
    EXPECT_EQ(r.status, 0);
    // A dangling link is not taken as this program's installation, so it is reported as nothing
    // there and kept.
    EXPECT_EQ(r.out, "Not installed at " + target + "\n");
    EXPECT_TRUE(exists(target));
}

TEST_F(Installer, UninstallNeverRemovesAFolder) {
    ASSERT_TRUE(std::filesystem::create_directories(target));
    writeFile(target + "/keep", "k");
    ClientRun r = run({"uninstall"});
    EXPECT_EQ(r.status, 1);
    // The text after the colon is the system's description of the failed removal.
    EXPECT_EQ(r.err, "uninstall failed: Is a directory\n");
    EXPECT_EQ(readFile(target + "/keep"), "k");
    EXPECT_TRUE(runnerCalls().empty());
}

// The client program itself at the target (a system installation, not a
// link) is never deleted, run from there or reached through a linked folder:
// the client says so and fails, by either route. A link to it is still
// removed.
TEST_F(Installer, UninstallNeverDeletesTheProgramItself) {
    makeFolder();
    std::filesystem::copy_file(WEND_MOOR_BINARY, target);
    ::chmod(target.c_str(), 0755);
    const std::string bytes = readFile(target);
    const std::string linkedFolder = dir.path() + "/linked";
    ASSERT_EQ(::symlink(folder.c_str(), linkedFolder.c_str()), 0);
    // The program is started once from the target and once through the linked folder; both
    // spellings must be recognized as the target itself.
    for (const std::string& program : {target, linkedFolder + "/wend-moor"}) {
        ClientOptions o = options();
        o.program = program;
        ClientRun r = ClientProcess({"uninstall"}, o).finish();
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "Not removed: " + target + " is this program itself, installed by the system\n");
        ASSERT_TRUE(exists(target));
        EXPECT_FALSE(std::filesystem::is_symlink(target));
        EXPECT_TRUE(readFile(target) == bytes);
    }
    EXPECT_TRUE(runnerCalls().empty());

    // Another copy of the client elsewhere removes the installed one like any
    // other entry.
    ClientRun other = run({"uninstall"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_FALSE(exists(target));
}

// A folder the client may not write to: as root the client runs as nobody.
class ReadOnlyFolder : public Installer {
  protected:
    // The chmods let user 65534 reach the temporary folder and run the program.
    void SetUp() override {
        Installer::SetUp();
        makeFolder();
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(WEND_MOOR_BINARY, 0755);
    }
    // Locks the install folder for this run only and unlocks it afterwards, so the temporary
    // folder can still be cleared. Root ignores permission bits, so as root the client runs as
    // user 65534, for whom the locked folder is closed.
    ClientRun runLocked(const std::vector<std::string>& arguments) {
        ::chmod(folder.c_str(), 0555);
        ClientOptions o = options();
        if (::geteuid() == 0)
            o.userID = 65534;
        ClientRun r = ClientProcess(arguments, o).finish();
        ::chmod(folder.c_str(), 0755);
        return r;
    }
};

TEST_F(ReadOnlyFolder, InstallAsksTheRunner) {
    // "succeed" makes the runner exit 0 without linking, so only the call and the messages are
    // checked.
    mode("succeed");
    ClientRun r = runLocked({"install"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, needAdmin(target) + installed(target));
    EXPECT_EQ(runnerCalls(), std::vector<std::vector<std::string>>{installCall(target)});
}

TEST_F(ReadOnlyFolder, UninstallAsksTheRunner) {
    ASSERT_EQ(::symlink(source.c_str(), target.c_str()), 0);
    mode("succeed");
    ClientRun r = runLocked({"uninstall"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Removed " + target + "\n");
    // In "succeed" mode the runner removes nothing; the test checks that the removal was asked for
    // with these exact arguments.
    EXPECT_EQ(runnerCalls(),
              (std::vector<std::vector<std::string>>{{"/bin/rm", "-f", "--", target}}));
}

TEST_F(ReadOnlyFolder, RefusedUninstallReportsTheRemovalError) {
    ASSERT_EQ(::symlink(source.c_str(), target.c_str()), 0);
    mode("fail");
    ClientRun r = runLocked({"uninstall"});
    EXPECT_EQ(r.status, 1);
    // The reported error is the one from the client's own failed removal, after the runner's
    // refusal text; the link is still there.
    EXPECT_EQ(r.err, "Request dismissed\nuninstall failed: Permission denied\n");
    EXPECT_TRUE(isLinkTo(target, source));
}

} // namespace
} // namespace wm::test
