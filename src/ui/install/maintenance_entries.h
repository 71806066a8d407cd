#pragma once
// The installer's and the uninstaller's dialogs as the window module
// exports them for the program (under names that do not depend on how the
// compiler spells C++ names).

namespace telvano {

// Runs the installer wizard over the setup file `setupFile`; the exit status.
using RunInstallerEntry = int (*)(int argc, char** argv, const char* setupFile);
inline constexpr char kRunInstallerSymbol[] = "TelvanoRunInstaller";
// Asks, then removes the installation; the exit status.
using RunUninstallerEntry = int (*)(int argc, char** argv);
inline constexpr char kRunUninstallerSymbol[] = "TelvanoRunUninstaller";

}  // namespace telvano

extern "C" int TelvanoRunInstaller(int argc, char** argv, const char* setupFile);
extern "C" int TelvanoRunUninstaller(int argc, char** argv);
