#pragma once
// What start-up drives in the phone with its window: showing and hiding the
// main window, the first-start steps (the setup wizard, then the SIP
// engine's start) and re-creating the Lines when account settings change.
// GUI thread.

#include <functional>

#include "foundation/logger.h"
#include "phone/phone_controller.h"
#include "phone/startup/phone_startup.h"
#include "phone/startup/restart_lines.h"

namespace telvano {

class MainWindow;

class WindowPhoneStart final : public PhoneWindowControl, public FirstStartHooks, public LineRestartTarget {
 public:
  // `startEngine` runs once, on the first StartEngine; `rebind` asks the
  // engine to bind its socket again.
  WindowPhoneStart(Logger& log, MainWindow& window, PhoneController& controller, LineFactory& lines,
                   std::function<void()> startEngine, std::function<void()> rebind);

  void ShowInitially(bool hidden) override;
  void ShowWindow() override;
  void HideWindow() override;
  void BringToFront() override;

  void StartEngine() override;
  void RunSetupWizard() override;
  // What the first start runs as its setup wizard (modal, to its end).
  void SetSetupWizard(std::function<void()> run) { setupWizard_ = std::move(run); }

  bool IsLineIdle(int index) override;
  void RequestRebind() override;
  void RecreateLine(int index) override;

 private:
  void Raise();

  Logger& log_;
  MainWindow& window_;
  PhoneController& controller_;
  LineFactory& lines_;
  std::function<void()> startEngine_;
  std::function<void()> rebind_;
  std::function<void()> setupWizard_;
  bool engineStarted_ = false;
};

}  // namespace telvano
