#pragma once
// The account pages of the first-start wizard: whether the user has a SIP
// account (the sign-up page otherwise), and the account's details, stored
// in the default line settings on Finish. GUI thread.

#include "ui/dialogs/dialog_base.h"
#include "ui/wizards/wizard_environment.h"

namespace telvano {

namespace wizard_id {
// Sip Setup page.
inline constexpr int kHaveAccount = 101;
inline constexpr int kNoAccount = 102;
inline constexpr int kSignUp = 104;
// Sip Details page.
inline constexpr int kDisplayName = 101;
inline constexpr int kUserName = 102;
inline constexpr int kServer = 103;
inline constexpr int kPassword = 104;
}  // namespace wizard_id

class SipSetupPage final : public WizardPage {
 public:
  explicit SipSetupPage(const WizardEnvironment& env);
  void OnInitDialog() override;
  void OnCommand(int id, int code) override;
  void UpdateControls() override;

 private:
  WizardEnvironment env_;
};

// The server shows the stored "Proxy". A server that is already set up
// (the provider's, preset at installation) is read-only; without one the
// user types it, and it is stored with the other values.
class SipDetailsPage final : public WizardPage {
 public:
  explicit SipDetailsPage(const WizardEnvironment& env);
  void OnInitDialog() override;
  bool OnOK() override;

 private:
  WizardEnvironment env_;
  bool serverPreset_ = false;
};

}  // namespace telvano
