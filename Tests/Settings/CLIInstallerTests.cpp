// The client installer against a private install folder and a fake
// privileged runner.
#include "CLIInstaller.hpp"
#include "SettingsTestSupport.hpp"
#include "TestSupport.hpp"

#include <CLILink.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace wm::test {
namespace {

using CLIInstaller::bundledCLIPath;
using CLIInstaller::findClientNear;
using CLIInstaller::install;
using CLIInstaller::isInstalled;
using CLIInstaller::somethingAtInstallTarget;
using CLIInstaller::uninstall;

const std::string kInstallScript = "mkdir -p -- \"$1\" && ln -sfT -- \"$2\" \"$3\"";

TEST(CLIInstaller, TargetFollowsInstallFolderVariable) {
    {
        ScopedEnv folder("WENDMOOR_INSTALL_DIR", "/tmp/somewhere/");
        EXPECT_EQ(CLILink::installTarget(), "/tmp/somewhere//wend-moor");
    }
    ::unsetenv("WENDMOOR_INSTALL_DIR");
    EXPECT_EQ(CLILink::installTarget(), "/usr/local/bin/wend-moor");
}

TEST(CLIInstaller, ClientBesideExecutableWinsOverShareFolder) {
    Sandbox box("prefix/bin");
    const std::string shared = box.root() + "/prefix/share/wend-moor/wend-moor";
    writeExecutable(shared, "#!/bin/sh\n");
    const std::string executable = box.appFolder() + "/wendmoor";
    EXPECT_EQ(findClientNear(executable), realPath(box.clientPath()));
    std::filesystem::remove(box.clientPath());
    EXPECT_EQ(findClientNear(executable), realPath(shared));
    ::chmod(shared.c_str(), 0644); // not executable: not a client
    EXPECT_EQ(findClientNear(executable), std::nullopt);
    std::filesystem::remove(shared);
    std::filesystem::create_directories(shared); // a folder is no client either
    EXPECT_EQ(findClientNear(executable), std::nullopt);
}

TEST(CLIInstaller, BundledPathIsTheRealFileBehindLinks) {
    Sandbox box("app", "bin", false);
    const std::string real = box.root() + "/real/wend-moor-1.0";
    writeExecutable(real, "#!/bin/sh\n");
    ASSERT_EQ(::symlink(real.c_str(), box.clientPath().c_str()), 0);
    EXPECT_EQ(bundledCLIPath(), realPath(real));
    ASSERT_TRUE(install());
    EXPECT_EQ(linkDestination(box.target()), realPath(real));
    EXPECT_TRUE(isInstalled());
}

TEST(CLIInstaller, NoClientMeansNoInstall) {
    Sandbox box("app", "bin", false);
    EXPECT_EQ(bundledCLIPath(), std::nullopt);
    EXPECT_FALSE(install());
    EXPECT_FALSE(isInstalled());
    EXPECT_FALSE(entryExists(box.target()));
    EXPECT_TRUE(box.runnerCalls().empty());
}

TEST(CLIInstaller, InstallCreatesFoldersAndLinksThenUninstallRemoves) {
    Sandbox box("app", "deep/er/bin");
    EXPECT_FALSE(isInstalled());
    EXPECT_FALSE(somethingAtInstallTarget());
    ASSERT_TRUE(install());
    EXPECT_EQ(linkDestination(box.target()), realPath(box.clientPath()));
    EXPECT_TRUE(isInstalled());
    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(entryExists(box.target()));
    EXPECT_FALSE(isInstalled());
    EXPECT_TRUE(uninstall()); // nothing there: still a success
    EXPECT_TRUE(box.runnerCalls().empty());
}

// Whatever is at the target (other than a folder) is replaced by the link.
TEST(CLIInstaller, InstallReplacesEntriesAtTarget) {
    struct Case {
        const char* what;
        std::function<void(const Sandbox&)> make;
        bool somethingThere;
    };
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
        std::filesystem::create_directories(box.installFolder());
        c.make(box);
        EXPECT_EQ(somethingAtInstallTarget(), c.somethingThere);
        EXPECT_FALSE(isInstalled());
        ASSERT_TRUE(install());
        EXPECT_EQ(linkDestination(box.target()), realPath(box.clientPath()));
        EXPECT_TRUE(isInstalled());
        EXPECT_TRUE(box.runnerCalls().empty());
    }
}

TEST(CLIInstaller, FolderAtTargetIsNeverReplacedNorRemoved) {
    Sandbox box;
    std::filesystem::create_directories(box.target() + "/inside");
    EXPECT_TRUE(somethingAtInstallTarget());
    EXPECT_FALSE(install());
    EXPECT_FALSE(uninstall());
    EXPECT_TRUE(isDirectory(box.target()));
    EXPECT_TRUE(isDirectory(box.target() + "/inside"));
    EXPECT_TRUE(box.runnerCalls().empty());
}

// The direct route fails when a file stands where the install folder must go;
// the fake runner removes it (the rights the user lacks) and performs the call.
TEST(CLIInstaller, PrivilegedRouteGetsArgumentVectorAndNullInput) {
    Sandbox box("app", "blocker/bin");
    box.blockDirectRoute();
    ASSERT_TRUE(install());
    const auto calls = box.runnerCalls();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> expected{
        "/bin/sh",   "-c", kInstallScript, "sh", box.installFolder(), realPath(box.clientPath()),
        box.target()};
    EXPECT_EQ(calls[0], expected);
    EXPECT_EQ(readFile(box.runnerStdin()), "/dev/null\n");
    EXPECT_TRUE(isInstalled());
}

TEST(CLIInstaller, PrivilegedFailureIsNoSuccess) {
    Sandbox box("app", "blocker/bin");
    writeFile(box.root() + "/blocker", "in the way");
    box.makeRunnerFail();
    EXPECT_FALSE(install());
    EXPECT_EQ(box.runnerCalls().size(), 1u);
    EXPECT_FALSE(isInstalled());
}

// A runner that exits 0 without making the link is not believed.
TEST(CLIInstaller, RunnerThatDoesNothingIsNoSuccess) {
    Sandbox box("app", "blocker/bin");
    writeFile(box.root() + "/blocker", "in the way");
    writeExecutable(box.root() + "/runner.sh", "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(install());
}

TEST(CLIInstaller, MissingRunnerFails) {
    Sandbox box("app", "blocker/bin");
    writeFile(box.root() + "/blocker", "in the way");
    ScopedEnv runner("WENDMOOR_PRIVILEGED_RUNNER", box.root() + "/no-such-runner");
    EXPECT_FALSE(install());
}

// Paths holding shell characters reach the privileged step as they are, each
// as one argument, and nothing in them runs.
TEST(CLIInstaller, HostilePathsReachRunnerIntactAndRunNothing) {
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
        ASSERT_TRUE(install());
        const auto calls = box.runnerCalls();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].size(), 7u);
        EXPECT_EQ(calls[0][2], kInstallScript);
        EXPECT_EQ(calls[0][4], box.installFolder());
        EXPECT_EQ(calls[0][5], realPath(box.clientPath()));
        EXPECT_EQ(calls[0][6], box.target());
        EXPECT_EQ(linkDestination(box.target()), realPath(box.clientPath()));
        EXPECT_TRUE(isInstalled());

        ASSERT_TRUE(CLIInstaller::runPrivileged(CLILink::privilegedRemoveArguments(box.target())));
        const std::vector<std::string> removal{"/bin/rm", "-f", "--", box.target()};
        EXPECT_EQ(box.runnerCalls().at(1), removal);
        EXPECT_FALSE(entryExists(box.target()));

        for (const auto& entry : namesUnder(box.root()))
            EXPECT_NE(entry, "pwned");
        EXPECT_FALSE(entryExists("pwned"));
    }
}

// The client installed at the target as a file of its own is in place: it is
// never replaced by a link to itself, which would delete it. The client's own
// "install" says the same.
TEST(CLIInstaller, ClientFileAtTargetIsInstalledAndKept) {
    Sandbox box("bin", "bin");
    ASSERT_EQ(box.clientPath(), box.target());
    EXPECT_TRUE(isInstalled());
    ASSERT_TRUE(install());
    EXPECT_FALSE(std::filesystem::is_symlink(box.target()));
    EXPECT_EQ(readFile(box.target()), "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(isInstalled());
    EXPECT_TRUE(box.runnerCalls().empty());
}

// The client and the application make and recognise the same link.
TEST(CLIInstaller, AgreesWithClientOnTheLink) {
    const std::string client = WEND_MOOR_BINARY;
    ASSERT_TRUE(entryExists(client));
    Sandbox box;
    CLIInstaller::setExecutablePathForTesting(std::filesystem::path(client).parent_path() /
                                              "wendmoor");
    ASSERT_EQ(bundledCLIPath(), realPath(client));

    // Standard output and error of the client, run with the sandbox's variables.
    auto runClient = [&](const char* command) {
        std::string program = client;
        std::string word = command;
        char* argv[] = {program.data(), word.data(), nullptr};
        gchar* out = nullptr;
        gchar* err = nullptr;
        int status = -1;
        std::string output;
        if (g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                         &status, nullptr))
            output = std::string(out ? out : "") + (err ? err : "");
        g_free(out);
        g_free(err);
        return output;
    };
    EXPECT_EQ(runClient("install"),
              "Installed: " + box.target() + " -> " + realPath(client) + "\n");
    EXPECT_TRUE(isInstalled());
    ASSERT_TRUE(uninstall());
    ASSERT_TRUE(install());
    EXPECT_EQ(runClient("install"), "Already installed at " + box.target() + "\n");
    EXPECT_EQ(runClient("uninstall"), "Removed " + box.target() + "\n");
    EXPECT_FALSE(isInstalled());
}

} // namespace
} // namespace wm::test
