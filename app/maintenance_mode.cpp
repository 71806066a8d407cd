#include "maintenance_mode.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/module/loadable_module.h"
#include "platform/process/program.h"
#include "setup/install/install_locations.h"
#include "setup/install/installation.h"
#include "setup/install/setup_file.h"
#include "setup/install/uninstallation.h"
#include "window_module.h"
#if TELVANO_WITH_QT
#include "ui/install/maintenance_entries.h"
#endif

namespace telvano {

namespace {

int NoDisplay(const char* what) {
  std::fprintf(stderr, "telvano: the %s shows its dialogs on a display (DISPLAY or WAYLAND_DISPLAY is not set).\n",
               what);
  return 1;
}

// Opens `modulePath` and returns its symbol `name`, or null after saying why.
void* OpenEntry(platform::LoadableModule& module, const std::string& modulePath, const char* name) {
  std::string reason;
  void* entry = nullptr;
  if (module.Open(modulePath, &reason)) entry = module.Symbol(name, &reason);
  if (!entry) std::fprintf(stderr, "telvano: cannot load the setup dialogs (%s).\n", reason.c_str());
  return entry;
}

}  // namespace

int RunInstallerMode(const std::string& programPath, int argc, char** argv) {
  const std::optional<install::ArchiveDirectory> directory = install::VerifySetupFile(programPath);
  if (!directory) {
    std::fprintf(stderr, "%s: %s\n", install::kInstallErrorTitle, install::kCorruptSetupText);
    return 1;
  }
#if !TELVANO_WITH_QT
  (void)argc, (void)argv;
  return NoDisplay("installer");
#else
  if (!WindowDisplayAvailable()) return NoDisplay("installer");
  // The module goes to a folder only this user can reach; it stays mapped
  // after the files are removed.
  const install::InstallLocations where = install::InstallLocationsOfThisProcess();
  std::string folder = where.tempFolder + "/telvano-setup-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    std::fprintf(stderr, "telvano: cannot make a temporary folder in %s.\n", where.tempFolder.c_str());
    return 1;
  }
  const std::string modulePath = folder + "/telvano-window.so";
  int status = 1;
  if (install::ExtractItem(programPath, *directory, install::kWindowModuleItem, modulePath)) {
    platform::LoadableModule module;
    if (void* entry = OpenEntry(module, modulePath, kRunInstallerSymbol)) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      status = reinterpret_cast<RunInstallerEntry>(entry)(argc, argv, programPath.c_str());
    }
  } else {
    std::fprintf(stderr, "telvano: this setup file carries no setup dialogs.\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
#endif
}

int RunUninstallerMode(const std::string& programPath, const std::vector<std::string>& commandLine, int argc,
                       char** argv) {
  const install::InstallLocations where = install::InstallLocationsOfThisProcess();
  if (commandLine.size() <= 1) {
    const std::string copy = install::TemporaryUninstallerPath(where);
    std::error_code error;
    std::filesystem::copy_file(programPath, copy, std::filesystem::copy_options::overwrite_existing, error);
    std::string reason;
    if (!error && ::chmod(copy.c_str(), 0700) == 0 && platform::StartProgram(copy, {copy, "-u"}, &reason)) return 0;
  }
#if !TELVANO_WITH_QT
  (void)argc, (void)argv;
  return NoDisplay("uninstaller");
#else
  if (!WindowDisplayAvailable()) return NoDisplay("uninstaller");
  platform::LoadableModule module;
  void* entry = OpenEntry(module, where.installFolder + "/telvano-window.so", kRunUninstallerSymbol);
  if (!entry) return 1;
  return reinterpret_cast<RunUninstallerEntry>(entry)(argc, argv);
#endif
}

}  // namespace telvano
