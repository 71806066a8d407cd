#pragma once
// Start-up of the telvano program as main drives it: first the steps that
// decide whether this process becomes the phone (Decide), then, inside the
// process context, the phone's own start (StartPhone) and, at shut-down,
// StopPhone before anything else goes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/home_paths.h"
#include "foundation/process_context.h"
#include "phone/startup/phone_startup.h"
#include "phone/startup/system_startup.h"

namespace telvano {

class ProgramStart {
 public:
  // `fullArgs`: argv as received; `commandLine`: argv[0] and the phone's
  // switches (what main did not take as its own options).
  ProgramStart(Clock& clock, const HomePaths& paths, std::vector<std::string> fullArgs,
               std::vector<std::string> commandLine);
  ~ProgramStart();

  // Mode marker, start-up lock, hand-over to a running copy, restart with
  // "-block". Returns the exit code when this process is done; nothing
  // when it goes on to start the phone. `canStartPhone` false: this build
  // cannot run the requested phone, which is reported as exit code 1
  // (`cannotStart` set) after the hand-over test.
  std::optional<int> Decide(bool canStartPhone, bool* cannotStart = nullptr);
  // After Decide gave nothing: kInstaller or kUninstaller when this copy is
  // to run the installer or the uninstaller instead of the phone.
  ProgramMode maintenanceMode() const { return maintenance_; }

  // Inside the process context, once the phone's parts exist. False when
  // another phone is running after all.
  bool StartPhone(ProcessContext& context, CommandTarget& target, PhoneWindowControl& window, FirstStartHooks& hooks,
                  LineRestarter& restarter);
  // First step of shut-down.
  void StopPhone();

  const std::string& programPath() const { return programPath_; }

 private:
  Clock& clock_;
  std::string programPath_;
  std::vector<std::string> fullArgs_;
  std::vector<std::string> commandLine_;
  SystemStartup system_;
  bool ownsLock_ = false;
  ProgramMode maintenance_ = ProgramMode::kPhone;
  std::unique_ptr<PhoneStartup> phone_;
};

}  // namespace telvano
