#pragma once
// The three set-up wizards, made of the five pages:
//   first start   Microphone, Playback, Talk mode, Sip Setup, Sip Details
//   audio set-up  Microphone, Playback, Talk mode (main menu)
//   audio test    Microphone, Playback (the audio options page)
// Each page stores its values as the user presses Next, so cancelling
// later keeps what the pages already passed stored. GUI thread.

#include <memory>
#include <vector>

#include "ui/dialogs/dialog_base.h"
#include "ui/wizards/account_pages.h"
#include "ui/wizards/audio_pages.h"
#include "ui/wizards/wizard_environment.h"

namespace telvano {

enum class SetupWizardKind { kFirstStart, kAudioSetup, kAudioTest };

class SetupWizard {
 public:
  SetupWizard(SetupWizardKind kind, const WizardEnvironment& env, QWidget* owner);
  ~SetupWizard();
  SetupWizard(const SetupWizard&) = delete;
  SetupWizard& operator=(const SetupWizard&) = delete;

  WizardSheet& sheet() { return *sheet_; }
  // The page objects in their order.
  const std::vector<WizardPage*>& pages() const { return pages_; }
  // Modal; true when the user pressed Finish.
  bool Run();

 private:
  std::vector<std::unique_ptr<WizardPage>> owned_;
  std::vector<WizardPage*> pages_;
  std::unique_ptr<WizardSheet> sheet_;
};

// The window titles of the three.
QString SetupWizardTitle(SetupWizardKind kind);

bool RunFirstStartWizard(const WizardEnvironment& env, QWidget* owner);
bool RunAudioWizard(const WizardEnvironment& env, QWidget* owner);
bool RunAudioTestWizard(const WizardEnvironment& env, QWidget* owner);

}  // namespace telvano
