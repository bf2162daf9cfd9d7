#include "ClientInstaller.hpp"

#include "ClientOutput.hpp"

#include <CLILink.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace wm::ClientInstaller {

namespace {

using CLILink::absolutePath;
using CLILink::installTarget;
using CLILink::isTheFileItself;
using CLILink::linksTo;
using CLILink::parentFolder;
using CLILink::privilegedInstallArguments;
using CLILink::privilegedRemoveArguments;

std::string gArgumentZero;

// Follows links: a link whose destination is gone does not count.
bool destinationExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The shared terminal stays the runner's input, so it can ask for a password.
bool runPrivileged(const std::vector<std::string>& arguments) {
    return CLILink::runPrivileged(arguments, CLILink::RunnerInput::Inherited);
}

std::string firstPathArgument(const CommandArguments& rest) {
    for (const auto& argument : rest)
        if (!startsWithDashes(argument))
            return argument;
    return installTarget();
}

// True when the runner made the link; says so when it could not.
bool installThroughRunner(const std::string& source, const std::string& target) {
    ClientOutput::out("Need administrator privileges to install at " + target + ".\n");
    if (runPrivileged(privilegedInstallArguments(parentFolder(target), source, target)))
        return true;
    ClientOutput::err("install failed\n");
    return false;
}

} // namespace

void setArgumentZero(const char* argumentZero) {
    gArgumentZero = argumentZero ? argumentZero : "";
}

std::string ourBundledPath() {
    return CLILink::ownExecutable().value_or(gArgumentZero);
}

bool tryInstallDirect(const std::string& source, const std::string& target, bool force) {
    return CLILink::linkDirectly(source, target, /*keepDanglingLink=*/force);
}

int cmdInstall(const CommandArguments& rest) {
    const std::string target = absolutePath(firstPathArgument(rest));
    const bool force = std::find(rest.begin(), rest.end(), "--force") != rest.end();
    const std::string source = ourBundledPath();
    if (linksTo(target, source) || isTheFileItself(target, source)) {
        ClientOutput::out("Already installed at " + target + "\n");
        return 0;
    }
    // A folder at the target would never become the link; asking for a
    // password could not change that.
    if (CLILink::isDirectoryEntry(target)) {
        ClientOutput::err("install failed\n");
        return 1;
    }
    if (!tryInstallDirect(source, target, force) && !installThroughRunner(source, target))
        return 1;
    ClientOutput::out("Installed: " + target + " -> " + source + "\n");
    return 0;
}

int cmdUninstall(const CommandArguments&) {
    const std::string target = installTarget();
    if (!destinationExists(target)) {
        ClientOutput::out("Not installed at " + target + "\n");
        return 0;
    }
    // The program itself at the target (put there by the system's own
    // installation, not a link of ours) is never deleted: it would be gone
    // for good.
    if (isTheFileItself(target, ourBundledPath())) {
        ClientOutput::err("Not removed: " + target +
                          " is this program itself, installed by the system\n");
        return 1;
    }
    // A folder at the target is never removed, by either route.
    if (CLILink::isDirectoryEntry(target)) {
        ClientOutput::err(std::string("uninstall failed: ") + std::strerror(EISDIR) + "\n");
        return 1;
    }
    if (::unlink(target.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        if (!runPrivileged(privilegedRemoveArguments(target))) {
            ClientOutput::err("uninstall failed: " + reason + "\n");
            return 1;
        }
    }
    ClientOutput::out("Removed " + target + "\n");
    return 0;
}

} // namespace wm::ClientInstaller
