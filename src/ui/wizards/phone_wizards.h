#pragma once
// The wizards as the running phone offers them: the first-start wizard,
// the audio set-up wizard (main menu), the audio test (the audio options
// page) and the networking set-up wizard (main menu and the network
// options page), over the phone's own sound system, settings, STUN state,
// gateway client and SIP engine. GUI thread.

#include "foundation/process_context.h"
#include "net/networking_wizard.h"
#include "phone/phone_parts.h"
#include "ui/controls/field_helpers.h"
#include "ui/wizards/networking_wizard_window.h"
#include "ui/wizards/wizard_environment.h"

class QWidget;

namespace telvano {

// The SIP engine thread, stopped and restarted by the networking wizard.
class SipEngineWizardControl final : public WizardEngineControl {
 public:
  explicit SipEngineWizardControl(sip::SipEngine& engine) : engine_(engine) {}
  bool IsRunning() override { return engine_.IsRunning(); }
  void Stop() override {
    engine_.Stop(kStopTimeoutMs);
    engine_.readyEvent().Reset();
  }
  void Restart() override { engine_.Restart(); }

 private:
  sip::SipEngine& engine_;
};

class PhoneWizards {
 public:
  PhoneWizards(ProcessContext& context, PhoneParts& parts, LinkOpener opener);

  bool RunFirstStart(QWidget* owner);
  bool RunAudioSetup(QWidget* owner);
  bool RunAudioTest(QWidget* owner);
  int RunNetworking(QWidget* owner);

  const WizardEnvironment& environment() const { return env_; }

 private:
  ProcessContext& context_;
  PhoneParts& parts_;
  WizardEnvironment env_;
  SipEngineWizardControl engine_;
};

}  // namespace telvano
