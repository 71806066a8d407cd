#include "setup/install/uninstallation.h"

#include <filesystem>

#include "foundation/settings_keys.h"
#include "setup/install/desktop_integration.h"

namespace telvano::install {

namespace {

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  // remove_all removes a symbolic link itself, never what it points to.
  if (!path.empty() && path != "/") std::filesystem::remove_all(path, ignored);
}

void RemoveIfEmpty(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (std::filesystem::is_empty(folder, ignored)) std::filesystem::remove(folder, ignored);
}

}  // namespace

std::string TemporaryUninstallerPath(const InstallLocations& where) { return where.tempFolder + "/uninst"; }

void RemoveInstallation(const InstallLocations& where, const Settings& settings, const std::string& sharedDataFolder) {
  StoreRunAtLogon(where, RunAtLogon{false, false}, where.program());
  // The shared data folder is always ".../Orrisfield/<name>"; its maker
  // folder goes too once it is empty.
  if (!sharedDataFolder.empty()) {
    RemoveTree(sharedDataFolder);
    RemoveIfEmpty(std::filesystem::path(sharedDataFolder).parent_path());
  }
  settings.DeleteKey(SettingsHive::kMachine, "Uninstall");
  settings.DeleteKey(SettingsHive::kUser, "Uninstall");
  RemoveMenuEntryAndIcons(where);
  // The link on the PATH, when it is ours.
  const std::filesystem::path link = where.binFolder + "/telvano";
  std::error_code error;
  if (std::filesystem::is_symlink(link, error) && std::filesystem::read_symlink(link, error) == where.program())
    std::filesystem::remove(link, error);
  RemoveTree(where.installFolder);
  // The settings of both hives ("Software\Orrisfield\Telvano").
  settings.DeleteKey(SettingsHive::kMachine, "");
  settings.DeleteKey(SettingsHive::kUser, "");
}

}  // namespace telvano::install
