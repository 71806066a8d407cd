#pragma once
// The installer wizard: the licence terms (left out when "LQUIET" is set),
// then the installing page, which runs the installation as soon as it
// shows and finishes the wizard when it succeeds.

#include <functional>
#include <string>

#include <QWidget>

#include "foundation/settings.h"
#include "setup/install/installation.h"

namespace telvano {

struct InstallerWizardOptions {
  std::string setupFile;
  install::InstallLocations where;
  bool quiet = false;  // "LQUIET": no licence page
  // The question when Cancel is pressed on the licence page (true: quit);
  // default a message box.
  std::function<bool()> confirmExit;
};

// Runs the wizard modally; the installation's result (kFailed when the
// licence was not accepted).
install::InstallResult RunInstallerWizard(const Settings& settings, const InstallerWizardOptions& options,
                                          QWidget* owner = nullptr);

inline constexpr const char* kLicenceTerms =
    "Telvano is provided as is, without warranty of any kind. You may install it on any computer you use and "
    "make calls with it. Calls to emergency services depend on your provider and your network: do not rely on "
    "this program as your only way to reach them. Recordings of calls may need the consent of everyone in the "
    "call where you live.";

}  // namespace telvano
