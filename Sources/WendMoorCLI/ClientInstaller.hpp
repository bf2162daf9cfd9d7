// "install" and "uninstall": the symbolic link that lets a shell run the
// client by name. The link is made with the user's own rights when possible,
// else through the privileged runner (pkexec), which asks for a password.
#pragma once

#include "ClientCommands.hpp"

#include <string>

namespace wm::ClientInstaller {

// Remembers the program's argument zero, the source of last resort.
void setArgumentZero(const char* argumentZero);

// The running executable with every link resolved, else argument zero.
std::string ourBundledPath();

// Makes the link with the user's own rights; true when it was made. With
// `force`, a link whose destination is gone is left for the privileged route.
bool tryInstallDirect(const std::string& source, const std::string& target, bool force);

int cmdInstall(const CommandArguments& rest);
int cmdUninstall(const CommandArguments& rest);

} // namespace wm::ClientInstaller
