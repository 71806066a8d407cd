#pragma once
// The installer and the uninstaller: what a copy of the program whose file
// ends in the installer or the uninstaller mark runs instead of the phone.
// Both show their dialogs from the window module: the installer takes it
// out of its own archive (after the whole archive has passed its
// checksum), the uninstaller uses the installed one.

#include <string>
#include <vector>

namespace telvano {

int RunInstallerMode(const std::string& programPath, int argc, char** argv);
// `commandLine`: argv[0] and the phone's switches. Without any, the
// uninstaller copies itself to the temporary folder and starts that copy
// with "-u", so that the installation folder can be removed.
int RunUninstallerMode(const std::string& programPath, const std::vector<std::string>& commandLine, int argc,
                       char** argv);

}  // namespace telvano
