// The client installer against a private install folder and a fake
// privileged runner.
#include "CLIInstaller.hpp"
#include "SettingsTestSupport.hpp"
#include "TestSupport.hpp"

#include <ArgumentVector.hpp>
#include <CLILink.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace wm::test {
namespace {

// The script runs under "/bin/sh -c" with "sh" as $0, so $1 is the install folder, $2 the client
// and $3 the target. mkdir -p makes any missing folders, and ln -sfT replaces whatever non-folder
// entry is at the target. It treats the target as the link's own name even when the target is a
// link to a folder.
const std::string kInstallScript = "mkdir -p -- \"$1\" && ln -sfT -- \"$2\" \"$3\"";

// The application's own installer follows the variables the client reads
// too, and runs beside its own executable.
TEST(CLIInstaller, TheApplicationsOptionsFollowItsEnvironment) {
    {
        // The folder is kept with its trailing slash, so the target below joins it with another
        // "/" and shows a double slash.
        ScopedEnv folder("WENDMOOR_INSTALL_DIR", "/tmp/somewhere/");
        ScopedEnv runner("WENDMOOR_PRIVILEGED_RUNNER", "/opt/runner");
        const auto options = CLIInstallerOptions::fromEnvironment();
        EXPECT_EQ(CLIInstaller(options).installTarget(), "/tmp/somewhere//wend-moor");
        EXPECT_EQ(options.privilegedRunner, "/opt/runner");
        // The executable path is the resolved /proc/self/exe, so the installer looks for its
        // client beside the running test binary.
        EXPECT_EQ(options.executablePath, realPath("/proc/self/exe"));
        // The runner's environment carries the runner variable itself.
        EXPECT_NE(std::find(options.runnerEnvironment.begin(), options.runnerEnvironment.end(),
                            "WENDMOOR_PRIVILEGED_RUNNER=/opt/runner"),
                  options.runnerEnvironment.end());
    }
    ::unsetenv("WENDMOOR_INSTALL_DIR");
    ::unsetenv("WENDMOOR_PRIVILEGED_RUNNER");
    // Outside the block both variables are unset, whatever the surrounding environment held, so
    // the defaults show: /usr/local/bin for the folder and pkexec as the runner.
    EXPECT_EQ(CLIInstaller().installTarget(), "/usr/local/bin/wend-moor");
    EXPECT_EQ(CLIInstallerOptions::fromEnvironment().privilegedRunner, "/usr/bin/pkexec");
}

TEST(CLIInstaller, ClientBesideExecutableWinsOverShareFolder) {
    // The application sits in prefix/bin, so its shared client is looked for at
    // prefix/share/wend-moor/wend-moor.
    Sandbox box("prefix/bin");
    const std::string shared = box.root() + "/prefix/share/wend-moor/wend-moor";
    writeExecutable(shared, "#!/bin/sh\n");
    const std::string executable = box.appFolder() + "/wendmoor";
    EXPECT_EQ(CLIInstaller::findClientNear(executable), realPath(box.clientPath()));
    // With the client beside the executable removed, the shared copy is found next.
    std::filesystem::remove(box.clientPath());
    EXPECT_EQ(CLIInstaller::findClientNear(executable), realPath(shared));
    ::chmod(shared.c_str(), 0644); // not executable: not a client
    // Mode 0644 has no execute bit, so the shared file no longer counts and nothing is found.
    EXPECT_EQ(CLIInstaller::findClientNear(executable), std::nullopt);
    std::filesystem::remove(shared);
    std::filesystem::create_directories(shared); // a folder is no client either
    EXPECT_EQ(CLIInstaller::findClientNear(executable), std::nullopt);
}

TEST(CLIInstaller, BundledPathIsTheRealFileBehindLinks) {
    // The false argument leaves no client in the app folder; the next test relies on the same.
    Sandbox box("app", "bin", false);
    const std::string real = box.root() + "/real/wend-moor-1.0";
    writeExecutable(real, "#!/bin/sh\n");
    // The bundled client is a symlink to a versioned file elsewhere. The installer's path and the
    // link it makes both point at the resolved file, not at the symlink.
    ASSERT_EQ(::symlink(real.c_str(), box.clientPath().c_str()), 0);
    EXPECT_EQ(box.installer().bundledCLIPath(), realPath(real));
    ASSERT_TRUE(box.installer().install());
    EXPECT_EQ(linkDestination(box.target()), realPath(real));
    EXPECT_TRUE(box.installer().isInstalled());
}

TEST(CLIInstaller, NoClientMeansNoInstall) {
    Sandbox box("app", "bin", false);
    // With no client there is nothing to link. Install fails without touching the target or the
    // runner.
    EXPECT_EQ(box.installer().bundledCLIPath(), std::nullopt);
    EXPECT_FALSE(box.installer().install());
    EXPECT_FALSE(box.installer().isInstalled());
    EXPECT_FALSE(entryExists(box.target()));
    EXPECT_TRUE(box.runnerCalls().empty());
}

TEST(CLIInstaller, InstallCreatesFoldersAndLinksThenUninstallRemoves) {
    // Three folder levels are missing under the sandbox. The direct route creates them all and
    // never calls the runner.
    Sandbox box("app", "deep/er/bin");
    EXPECT_FALSE(box.installer().isInstalled());
    EXPECT_FALSE(box.installer().somethingAtInstallTarget());
    ASSERT_TRUE(box.installer().install());
    EXPECT_EQ(linkDestination(box.target()), realPath(box.clientPath()));
    EXPECT_TRUE(box.installer().isInstalled());
    ASSERT_TRUE(box.installer().uninstall());
    EXPECT_FALSE(entryExists(box.target()));
    EXPECT_FALSE(box.installer().isInstalled());
    // Removing an absent link counts as success, so uninstall is idempotent.
    EXPECT_TRUE(box.installer().uninstall()); // nothing there: still a success
    EXPECT_TRUE(box.runnerCalls().empty());
}

// Whatever is at the target (other than a folder) is replaced by the link.
TEST(CLIInstaller, InstallReplacesEntriesAtTarget) {
    struct Case {
        const char* what;
        std::function<void(const Sandbox&)> make;
        bool somethingThere;
    };
    // A relative link that resolves to the client still does not count as installed. Like the
    // other entries, it is replaced by an absolute link to the resolved client.
    const Case cases[] = {
        {"regular file", [](const Sandbox& b) { writeFile(b.target(), "old"); }, true},
        {"dangling link",
         [](const Sandbox& b) { (void)::symlink("/nonexistent/wend-moor", b.target().c_str()); },
         true},
        {"link elsewhere", [](const Sandbox& b) { (void)::symlink("/bin/sh", b.target().c_str()); },
         true},
        {"relative link to the client",
         [](const Sandbox& b) { (void)::symlink("../app/wend-moor", b.target().c_str()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        // Only the folder is made here, so each case's entry sits alone at the target.
        std::filesystem::create_directories(box.installFolder());
        c.make(box);
        EXPECT_EQ(box.installer().somethingAtInstallTarget(), c.somethingThere);
        EXPECT_FALSE(box.installer().isInstalled());
        ASSERT_TRUE(box.installer().install());
        EXPECT_EQ(linkDestination(box.target()), realPath(box.clientPath()));
        EXPECT_TRUE(box.installer().isInstalled());
        EXPECT_TRUE(box.runnerCalls().empty());
    }
}

// A folder at the target is the one entry that install refuses to replace and uninstall refuses to
// remove. Its contents survive both calls.
TEST(CLIInstaller, FolderAtTargetIsNeverReplacedNorRemoved) {
    Sandbox box;
    std::filesystem::create_directories(box.target() + "/inside");
    EXPECT_TRUE(box.installer().somethingAtInstallTarget());
    EXPECT_FALSE(box.installer().install());
    EXPECT_FALSE(box.installer().uninstall());
    EXPECT_TRUE(isDirectory(box.target()));
    EXPECT_TRUE(isDirectory(box.target() + "/inside"));
    EXPECT_TRUE(box.runnerCalls().empty());
}

// The direct route fails when a file stands where the install folder must go;
// the fake runner removes it (the rights the user lacks) and performs the call.
TEST(CLIInstaller, PrivilegedRouteGetsArgumentVectorAndNullInput) {
    Sandbox box("app", "blocker/bin");
    // Direct install fails in this sandbox. The expected call below is argv for sh -c: the script,
    // "sh" as $0, then the folder, the resolved client and the target as $1 to $3.
    box.blockDirectRoute();
    ASSERT_TRUE(box.installer().install());
    const auto calls = box.runnerCalls();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> expected{
        "/bin/sh",   "-c", kInstallScript, "sh", box.installFolder(), realPath(box.clientPath()),
        box.target()};
    EXPECT_EQ(calls[0], expected);
    // The fake runner records what its standard input was; the installer hands it /dev/null.
    EXPECT_EQ(readFile(box.runnerStdin()), "/dev/null\n");
    EXPECT_TRUE(box.installer().isInstalled());
}

TEST(CLIInstaller, PrivilegedFailureIsNoSuccess) {
    Sandbox box("app", "blocker/bin");
    // A regular file named "blocker" stands where the folder "blocker/bin" must be created, so the
    // direct route fails. The failing runner then makes the whole install fail after exactly one
    // call.
    writeFile(box.root() + "/blocker", "in the way");
    box.makeRunnerFail();
    EXPECT_FALSE(box.installer().install());
    EXPECT_EQ(box.runnerCalls().size(), 1u);
    EXPECT_FALSE(box.installer().isInstalled());
}

// A runner that exits 0 without making the link is not believed.
TEST(CLIInstaller, RunnerThatDoesNothingIsNoSuccess) {
    Sandbox box("app", "blocker/bin");
    writeFile(box.root() + "/blocker", "in the way");
    // This replaces the sandbox's runner script with one that exits 0 and does nothing. Install
    // still reports failure because the link is absent afterwards.
    writeExecutable(box.root() + "/runner.sh", "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(box.installer().install());
}

TEST(CLIInstaller, MissingRunnerFails) {
    Sandbox box("app", "blocker/bin");
    writeFile(box.root() + "/blocker", "in the way");
    CLIInstallerOptions options = box.options();
    // A runner path that does not exist fails the install rather than falling back.
    options.privilegedRunner = box.root() + "/no-such-runner";
    EXPECT_FALSE(CLIInstaller(options).install());
}

// Paths holding shell characters reach the privileged step as they are, each
// as one argument, and nothing in them runs.
TEST(CLIInstaller, HostilePathsReachRunnerIntactAndRunNothing) {
    // Each name carries quotes, backslashes, command substitution or command separators. It goes
    // into both the app folder and the install folder, so it ends up in every path argument.
    const std::string hostile[] = {
        "it's",
        "say \"hi\"",
        "back\\slash",
        "$(touch pwned)",
        "`touch pwned`",
        "with  spaces",
        "semi;touch pwned",
        "amp&&touch pwned",
        "'; touch pwned; '",
        "\"; touch pwned; \"",
    };
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        Sandbox box("app " + name, "blocker/" + name + "/bin");
        box.blockDirectRoute();
        ASSERT_TRUE(box.installer().install());
        const auto calls = box.runnerCalls();
        ASSERT_EQ(calls.size(), 1u);
        // The vector still has exactly seven entries: each path stays one argument, however many
        // spaces or quotes it holds.
        ASSERT_EQ(calls[0].size(), 7u);
        EXPECT_EQ(calls[0][2], kInstallScript);
        EXPECT_EQ(calls[0][4], box.installFolder());
        EXPECT_EQ(calls[0][5], realPath(box.clientPath()));
        EXPECT_EQ(calls[0][6], box.target());
        EXPECT_EQ(linkDestination(box.target()), realPath(box.clientPath()));
        EXPECT_TRUE(box.installer().isInstalled());

        // Removal also goes through the runner, as /bin/rm -f -- target. The "--" makes rm read
        // the path as a file name even when it starts with a dash.
        ASSERT_TRUE(
            box.installer().runPrivileged(CLILink::privilegedRemoveArguments(box.target())));
        const std::vector<std::string> removal{"/bin/rm", "-f", "--", box.target()};
        EXPECT_EQ(box.runnerCalls().at(1), removal);
        EXPECT_FALSE(entryExists(box.target()));

        // Had any name been run as a command, a file named "pwned" would appear, either in the
        // sandbox or in the working directory.
        for (const auto& entry : namesUnder(box.root()))
            EXPECT_NE(entry, "pwned");
        EXPECT_FALSE(entryExists("pwned"));
    }
}

// The client installed at the target as a file of its own is in place: it is
// never replaced by a link to itself, which would delete it. The client's own
// "install" says the same.
TEST(CLIInstaller, ClientFileAtTargetIsInstalledAndKept) {
    // The app folder and the install folder coincide, so the client file itself sits at the
    // target.
    Sandbox box("bin", "bin");
    ASSERT_EQ(box.clientPath(), box.target());
    EXPECT_TRUE(box.installer().isInstalled());
    // Linking the target to itself would remove the file. Install instead sees the client already
    // in place, keeps the regular file and its contents, and calls no runner.
    ASSERT_TRUE(box.installer().install());
    EXPECT_FALSE(std::filesystem::is_symlink(box.target()));
    EXPECT_EQ(readFile(box.target()), "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(box.installer().isInstalled());
    EXPECT_TRUE(box.runnerCalls().empty());
}

// The client and the application make and recognise the same link.
TEST(CLIInstaller, AgreesWithClientOnTheLink) {
    // This is the built client binary, named by a build-time macro.
    const std::string client = WEND_MOOR_BINARY;
    ASSERT_TRUE(entryExists(client));
    Sandbox box;
    CLIInstallerOptions options = box.options();
    // A fictitious "wendmoor" beside the built client makes the installer find that client as its
    // bundled one.
    options.executablePath = std::filesystem::path(client).parent_path() / "wendmoor";
    const CLIInstaller installer(options);
    ASSERT_EQ(installer.bundledCLIPath(), realPath(client));

    // Standard output and error of the client, run with the sandbox's folder
    // and runner in its variables.
    std::vector<std::string> environment = environmentEntries();
    environment.push_back("WENDMOOR_INSTALL_DIR=" + box.installFolder());
    environment.push_back("WENDMOOR_PRIVILEGED_RUNNER=" + box.runner());
    auto envp = argumentVector(environment);
    // runClient runs the client with one command word and the sandbox environment and returns its
    // standard output followed by standard error. The exit status is ignored, and spawn failure
    // yields an empty string.
    auto runClient = [&](const char* command) {
        std::string program = client;
        std::string word = command;
        char* argv[] = {program.data(), word.data(), nullptr};
        gchar* out = nullptr;
        gchar* err = nullptr;
        int status = -1;
        std::string output;
        if (g_spawn_sync(nullptr, argv, envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                         &status, nullptr))
            output = std::string(out ? out : "") + (err ? err : "");
        g_free(out);
        g_free(err);
        return output;
    };
    // Each side recognises the other's work. The client installs and the application sees it. The
    // application reinstalls and the client reports it as already there. The client uninstalls and
    // the application sees it gone.
    EXPECT_EQ(runClient("install"),
              "Installed: " + box.target() + " -> " + realPath(client) + "\n");
    EXPECT_TRUE(installer.isInstalled());
    ASSERT_TRUE(installer.uninstall());
    ASSERT_TRUE(installer.install());
    EXPECT_EQ(runClient("install"), "Already installed at " + box.target() + "\n");
    EXPECT_EQ(runClient("uninstall"), "Removed " + box.target() + "\n");
    EXPECT_FALSE(installer.isInstalled());
}

} // namespace
} // namespace wm::test
