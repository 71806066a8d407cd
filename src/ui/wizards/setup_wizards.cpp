#include "ui/wizards/setup_wizards.h"

#include <QProcess>

namespace telvano {

bool RunDesktopRecordMixer() {
  // pavucontrol's tab 4 lists the recording inputs.
  return QProcess::startDetached("pavucontrol", {"--tab=4"});
}

QString SetupWizardTitle(SetupWizardKind kind) {
  switch (kind) {
    case SetupWizardKind::kFirstStart: return "Telvano Setup Wizard";
    case SetupWizardKind::kAudioSetup: return "Audio Setup Wizard";
    case SetupWizardKind::kAudioTest: return "Audio Test";
  }
  return {};
}

SetupWizard::SetupWizard(SetupWizardKind kind, const WizardEnvironment& env, QWidget* owner) {
  owned_.push_back(std::make_unique<MicrophonePage>(env));
  owned_.push_back(std::make_unique<PlaybackPage>(env));
  if (kind != SetupWizardKind::kAudioTest) owned_.push_back(std::make_unique<TalkModePage>(env));
  if (kind == SetupWizardKind::kFirstStart) {
    owned_.push_back(std::make_unique<SipSetupPage>(env));
    owned_.push_back(std::make_unique<SipDetailsPage>(env));
  }
  for (auto& page : owned_) pages_.push_back(page.get());
  sheet_ = std::make_unique<WizardSheet>(pages_, owner);
  sheet_->setObjectName("SetupWizard");
  sheet_->setWindowTitle(SetupWizardTitle(kind));
}

SetupWizard::~SetupWizard() {
  // The sheet takes the page windows with it before the pages go.
  sheet_.reset();
}

bool SetupWizard::Run() {
  sheet_->exec();
  return sheet_->finished();
}

bool RunFirstStartWizard(const WizardEnvironment& env, QWidget* owner) {
  return SetupWizard(SetupWizardKind::kFirstStart, env, owner).Run();
}
bool RunAudioWizard(const WizardEnvironment& env, QWidget* owner) {
  return SetupWizard(SetupWizardKind::kAudioSetup, env, owner).Run();
}
bool RunAudioTestWizard(const WizardEnvironment& env, QWidget* owner) {
  return SetupWizard(SetupWizardKind::kAudioTest, env, owner).Run();
}

}  // namespace telvano
