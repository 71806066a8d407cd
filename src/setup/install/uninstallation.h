#pragma once
// Removing an installation: the run-at-logon entries, the shared data
// folder, the uninstall record, the menu entry and icons, the installation
// folder with its link on the PATH, and the settings. The user's own data
// folder (contacts, logs) and the recordings stay.

#include <functional>
#include <string>

#include "foundation/settings.h"
#include "setup/install/install_locations.h"

namespace telvano::install {

inline constexpr const char* kUninstallTitle = "Uninstall Telvano";
inline constexpr const char* kUninstallQuestion = "Are you sure you want to remove this program from this computer?";

// Where the uninstaller copies itself before it removes its own folder.
std::string TemporaryUninstallerPath(const InstallLocations& where);

// Every step is tried whatever the others gave; nothing is reported.
// `sharedDataFolder` is the folder the installer's data went to (the tone
// folders' parent).
void RemoveInstallation(const InstallLocations& where, const Settings& settings, const std::string& sharedDataFolder);

}  // namespace telvano::install
