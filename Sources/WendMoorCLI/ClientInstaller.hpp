// "install" and "uninstall": the symbolic link that lets a shell run the
// client by name. The link is made with the user's own rights when possible,
// else through the privileged runner (pkexec), which asks for a password.
#pragma once

#include "ClientCommands.hpp"

#include <string>
#include <vector>

namespace wm::ClientInstaller {

// Folder of the default link; WENDMOOR_INSTALL_DIR replaces it when set.
inline constexpr const char* kDefaultInstallDirectory = "/usr/local/bin";
// The privileged runner; WENDMOOR_PRIVILEGED_RUNNER replaces it when set.
inline constexpr const char* kDefaultPrivilegedRunner = "/usr/bin/pkexec";

// Remembers the program's argument zero, the source of last resort.
void setArgumentZero(const char* argumentZero);

// "<install folder>/wend-moor", made absolute.
std::string installTarget();

// The running executable with every link resolved, else argument zero.
std::string ourBundledPath();

// The path made absolute against the working folder, trailing slashes dropped.
std::string absolutePath(const std::string& path);

// The path without its last component ("/" for a top-level entry).
std::string parentFolder(const std::string& path);

// Makes the link with the user's own rights; true when it was made. With
// `force`, a link whose destination is gone is left for the privileged route.
bool tryInstallDirect(const std::string& source, const std::string& target, bool force);

// Runs the privileged runner with these arguments, sharing the client's
// standard streams; true when it ran and exited with status 0.
bool runPrivileged(const std::vector<std::string>& arguments);

int cmdInstall(const CommandArguments& rest);
int cmdUninstall(const CommandArguments& rest);

} // namespace wm::ClientInstaller
