#pragma once
// The running phone's side of start-up: the single-instance listener, the
// first-start logic, the phone's own command line, hand-overs from later
// starts and close requests, and releasing the start-up lock once the
// phone is up. Everything here runs on the GUI thread.
//
// Order in Start: listen for later starts (they wait on the start-up lock
// meanwhile), first-start logic, initial show or hide, the own command
// line, then the lock is released.

#include <memory>
#include <string>
#include <vector>

#include "foundation/process_context.h"
#include "phone/gui_timers.h"
#include "phone/startup/command_line.h"
#include "phone/startup/instance_listener.h"
#include "phone/startup/restart_lines.h"
#include "phone/startup/startup_sequence.h"

namespace telvano {

// The phone's window as start-up drives it. GUI thread.
class PhoneWindowControl {
 public:
  virtual ~PhoneWindowControl() = default;
  // First show after start-up: normally, or hidden for a start at logon.
  virtual void ShowInitially(bool hidden) = 0;
  // The end of a command line that asks to show: splash picture, restore,
  // bring to the front, periodic update checks, clear the missed-calls
  // summary.
  virtual void ShowWindow() = 0;
  // The end of a command line that asks to hide: save the position, hide.
  virtual void HideWindow() = 0;
  // A later start without arguments: restore, bring to the front, periodic
  // update checks (then its command line shows the window as well).
  virtual void BringToFront() = 0;
};

// The steps of a first start that belong to other parts of the phone.
class FirstStartHooks {
 public:
  virtual ~FirstStartHooks() = default;
  virtual void StartEngine() = 0;
  // Runs the first-start setup wizard to its end.
  virtual void RunSetupWizard() = 0;
};

class PhoneStartup final : public InstanceRequests {
 public:
  PhoneStartup(ProcessContext& context, StartupSystem& system, CommandTarget& target, PhoneWindowControl& window,
               FirstStartHooks& hooks, LineRestarter& restarter);
  ~PhoneStartup() override;

  enum class StartResult { kRunning, kOtherPhoneRunning };
  // `programPath` goes into the start-up command template; `commandLine`
  // is argv[0] and the phone's switches; `ownsLock` whether this process
  // holds the start-up lock (released here once the phone is up).
  StartResult Start(const std::string& socketPath, const std::string& programPath,
                    const std::vector<std::string>& commandLine, bool ownsLock);
  // First step of shut-down: no more hand-overs; the socket file goes.
  void Stop();

  // Runs a command line and its show or hide request.
  void RunCommandLine(const std::vector<std::string>& args);

  void OnHandOver(const std::vector<std::string>& args) override;
  void OnCloseRequest() override;

 private:
  void FirstStartLogic(const std::string& programPath, bool logonStart);

  ProcessContext& context_;
  StartupSystem& system_;
  CommandTarget& target_;
  PhoneWindowControl& window_;
  FirstStartHooks& hooks_;
  LineRestarter& restarter_;
  InstanceListener listener_;
  bool closing_ = false;
  // Start has returned.
  bool started_ = false;
};

}  // namespace telvano
