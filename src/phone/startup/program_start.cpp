#include "phone/startup/program_start.h"

#include "platform/process/program.h"

namespace telvano {

namespace {
std::string ProgramPathOr(const std::vector<std::string>& args) {
  std::string own = platform::OwnProgramPath();
  if (!own.empty()) return own;
  return args.empty() ? std::string() : args[0];
}
}  // namespace

ProgramStart::ProgramStart(Clock& clock, const HomePaths& paths, std::vector<std::string> fullArgs,
                           std::vector<std::string> commandLine)
    : clock_(clock),
      programPath_(ProgramPathOr(fullArgs)),
      fullArgs_(std::move(fullArgs)),
      commandLine_(std::move(commandLine)),
      system_(clock, paths, programPath_) {}

ProgramStart::~ProgramStart() { StopPhone(); }

std::optional<int> ProgramStart::Decide(bool canStartPhone, bool* cannotStart) {
  StartupRequest request;
  request.programPath = programPath_;
  request.fullArgs = fullArgs_;
  request.commandLine = commandLine_;
  request.canStartPhone = canStartPhone;
  StartupDecision decision = RunStartupSteps(system_, clock_, request);
  ownsLock_ = decision.ownsLock;
  if (cannotStart) *cannotStart = decision.action == StartupDecision::Action::kCannotStartPhone;
  if (decision.action == StartupDecision::Action::kRunInstaller) maintenance_ = ProgramMode::kInstaller;
  if (decision.action == StartupDecision::Action::kRunUninstaller) maintenance_ = ProgramMode::kUninstaller;
  if (maintenance_ != ProgramMode::kPhone) return std::nullopt;
  if (decision.action == StartupDecision::Action::kStartPhone) return std::nullopt;
  return decision.exitCode;
}

bool ProgramStart::StartPhone(ProcessContext& context, CommandTarget& target, PhoneWindowControl& window,
                              FirstStartHooks& hooks, LineRestarter& restarter) {
  for (const std::string& repair : system_.repairs()) context.log().Log(repair, kLogWarning);
  phone_ = std::make_unique<PhoneStartup>(context, system_, target, window, hooks, restarter);
  if (phone_->Start(system_.socketPath(), programPath_, commandLine_, ownsLock_) ==
      PhoneStartup::StartResult::kOtherPhoneRunning) {
    phone_.reset();
    return false;
  }
  return true;
}

void ProgramStart::StopPhone() {
  if (phone_) phone_->Stop();
  phone_.reset();
}

}  // namespace telvano
