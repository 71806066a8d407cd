#include "ui/install/maintenance_entries.h"

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QMessageBox>

#include "foundation/home_paths.h"
#include "foundation/settings_store.h"
#include "platform/process/program.h"
#include "setup/install/install_locations.h"
#include "setup/install/uninstallation.h"
#include "ui/install/installer_wizard.h"

extern "C" int TelvanoRunInstaller(int argc, char** argv, const char* setupFile) {
  [[maybe_unused]] constexpr telvano::RunInstallerEntry entry = &TelvanoRunInstaller;
  QApplication app(argc, argv);
  telvano::SettingsStore settings(telvano::HomePaths::FromEnvironment());
  telvano::InstallerWizardOptions options;
  options.setupFile = setupFile;
  options.where = telvano::install::InstallLocationsOfThisProcess();
  options.quiet = std::getenv("LQUIET") != nullptr;
  const telvano::install::InstallResult result = telvano::RunInstallerWizard(settings, options);
  if (result.outcome != telvano::install::InstallOutcome::kInstalled) return 1;
  // The installed phone starts for its first time.
  std::string reason;
  telvano::platform::StartProgram(result.program, {result.program, "-install"}, &reason);
  return 0;
}

extern "C" int TelvanoRunUninstaller(int argc, char** argv) {
  [[maybe_unused]] constexpr telvano::RunUninstallerEntry entry = &TelvanoRunUninstaller;
  QApplication app(argc, argv);
  QMessageBox box(QMessageBox::Critical, telvano::install::kUninstallTitle, telvano::install::kUninstallQuestion,
                  QMessageBox::Yes | QMessageBox::No);
  if (box.exec() != QMessageBox::Yes) return 0;
  telvano::SettingsStore settings(telvano::HomePaths::FromEnvironment());
  const std::string shared = settings.SharedDataFolder();
  telvano::install::RemoveInstallation(telvano::install::InstallLocationsOfThisProcess(), settings, shared);
  return 0;
}
