#pragma once
// The networking set-up wizard's window: one progress page titled
// "Networking Setup Wizard" with a status text, a progress bar and Cancel.
// The work (net/networking_wizard.h) runs on a thread of its own while the
// page is shown, so the window keeps painting and Cancel is taken at any
// moment; its status and progress, and its questions to the user, are
// posted to the GUI thread, where the message boxes are shown.

#include <functional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "net/networking_wizard.h"

class QWidget;

namespace telvano {

// The kinds of message box the wizard shows.
enum class WizardBox { kTell, kInform, kFirewall, kWarn };

struct NetworkingWizardContext {
  const Settings& settings;
  Logger& log;
  Clock& clock;
  StunClientState& stun;
  PortMapper& portMapper;
  WizardEngineControl& engine;
  std::string configuredAddress;
  // Empty: the built-in servers.
  std::vector<std::string> stunServers;
  // Unset: the system says.
  std::function<bool()> internetConnected;
  // Answers the message boxes instead of showing them (tests): 0 OK / Yes,
  // 1 No, 2 Cancel. Unset: message boxes.
  std::function<int(WizardBox box, const std::string& title)> answerBox;
};

// Modal over `owner`: kWizardFinished, kWizardCancelled or kWizardCannotRun.
int RunNetworkingWizard(QWidget* owner, const NetworkingWizardContext& context);

}  // namespace telvano
