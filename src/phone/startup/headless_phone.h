#pragma once
// What start-up drives in a phone without a window (--headless), until the
// phone controller takes over the commands: every command and every
// show or hide request is written to the activity log; closing the phone
// ends the GUI loop.

#include <functional>
#include <string>

#include "foundation/activity_log.h"
#include "phone/startup/command_line.h"
#include "phone/startup/phone_startup.h"
#include "phone/startup/restart_lines.h"

namespace telvano {

class HeadlessPhone final : public CommandTarget,
                            public PhoneWindowControl,
                            public FirstStartHooks,
                            public LineRestartTarget {
 public:
  // `close` ends the phone (quits the GUI loop); `startEngine` starts the
  // SIP engine and `rebind` asks it to bind again (empty: no engine).
  HeadlessPhone(ActivityLog& log, std::function<void()> close, std::function<void()> startEngine = {},
                std::function<void()> rebind = {});

  void DialNumber(const std::string& number) override;
  void HangUp() override;
  void AnswerRinging() override;
  void Hold() override;
  void PickUpOffHold() override;
  void SendDigits(const std::string& digits) override;
  void ClosePhone() override;

  void ShowInitially(bool hidden) override;
  void ShowWindow() override;
  void HideWindow() override;
  void BringToFront() override;

  void StartEngine() override;
  void RunSetupWizard() override;

  bool IsLineIdle(int index) override;
  void RequestRebind() override;
  void RecreateLine(int index) override;

 private:
  ActivityLog& log_;
  std::function<void()> close_;
  std::function<void()> startEngine_;
  std::function<void()> rebind_;
};

}  // namespace telvano
