#include "phone/startup/phone_startup.h"

#include "foundation/settings_keys.h"

namespace telvano {

PhoneStartup::PhoneStartup(ProcessContext& context, StartupSystem& system, CommandTarget& target,
                           PhoneWindowControl& window, FirstStartHooks& hooks, LineRestarter& restarter)
    : context_(context),
      system_(system),
      target_(target),
      window_(window),
      hooks_(hooks),
      restarter_(restarter),
      listener_(context.clock(), context.gui(), context.log(), *this) {}

PhoneStartup::~PhoneStartup() { Stop(); }

PhoneStartup::StartResult PhoneStartup::Start(const std::string& socketPath, const std::string& programPath,
                                              const std::vector<std::string>& commandLine, bool ownsLock) {
  switch (listener_.Listen(socketPath)) {
    case InstanceListener::StartResult::kListening:
      break;
    case InstanceListener::StartResult::kOtherPhoneRunning:
      return StartResult::kOtherPhoneRunning;
    case InstanceListener::StartResult::kFailed:
      // The phone still works; later starts cannot reach it.
      context_.log().LogError("Cannot listen for other starts of Telvano on %s", socketPath.c_str());
      break;
  }
  const bool logonStart = IsLogonStart(commandLine);
  FirstStartLogic(programPath, logonStart);
  window_.ShowInitially(logonStart);
  RunCommandLine(commandLine);
  if (ownsLock) system_.ReleaseStartupLock();
  started_ = true;
  return StartResult::kRunning;
}

void PhoneStartup::FirstStartLogic(const std::string& programPath, bool logonStart) {
  const Settings& settings = context_.settings();
  if (settings.Read(setting::kInstallWizRun)) {
    hooks_.StartEngine();
    return;
  }
  if (logonStart) {
    // The first start ever is not left running at logon: it closes again
    // without further action.
    context_.gui().Post([this] { OnCloseRequest(); });
    return;
  }
  settings.Write(setting::kInstallWizRun, true);
  // Lets other programs start the phone with arguments: "path" %s.
  std::string runTemplate = "\"" + programPath + "\" %s";
  settings.Write(setting::kRun, runTemplate);  // both hives
  GuiLoop& gui = context_.gui();
  gui.SetTimer(kFirstStartTimer, 0, [this, &gui] {
    // Not from within start-up itself (a window's first show may run
    // events): the wizard waits until the command line is handled and the
    // start-up lock released; the timer comes round again.
    if (!started_) return;
    gui.KillTimer(kFirstStartTimer);
    hooks_.RunSetupWizard();
    hooks_.StartEngine();
    restarter_.RestartLines();
  });
}

void PhoneStartup::Stop() {
  listener_.Close();
  context_.gui().KillTimer(kFirstStartTimer);
}

void PhoneStartup::RunCommandLine(const std::vector<std::string>& args) {
  if (closing_) return;
  CommandLineResult result = HandleCommandLine(args, target_);
  if (result.exited) {
    closing_ = true;
    return;
  }
  switch (result.show) {
    case ShowRequest::kShow:
      window_.ShowWindow();
      break;
    case ShowRequest::kHide:
      window_.HideWindow();
      break;
    case ShowRequest::kNeither:
      break;
  }
}

void PhoneStartup::OnHandOver(const std::vector<std::string>& args) {
  if (closing_) return;
  if (args.size() == 1) window_.BringToFront();
  RunCommandLine(args);
}

void PhoneStartup::OnCloseRequest() {
  if (closing_) return;
  closing_ = true;
  target_.ClosePhone();
}

}  // namespace telvano
