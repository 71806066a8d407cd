#include "ui/window/window_phone_start.h"

#include <QWidget>

#include "ui/controls/about_picture.h"
#include "ui/window/main_window.h"

namespace telvano {

WindowPhoneStart::WindowPhoneStart(Logger& log, MainWindow& window, PhoneController& controller,
                                   LineFactory& lines, std::function<void()> startEngine,
                                   std::function<void()> rebind)
    : log_(log),
      window_(window),
      controller_(controller),
      lines_(lines),
      startEngine_(std::move(startEngine)),
      rebind_(std::move(rebind)) {}

void WindowPhoneStart::ShowInitially(bool hidden) {
  if (hidden) {
    window_.Hide();
    return;
  }
  AboutPicture::ShowSplash(window_.widget());
  window_.Show();
}

void WindowPhoneStart::ShowWindow() {
  AboutPicture::ShowSplash(window_.widget());
  Raise();
  controller_.ClearMissedCalls();
  window_.Refresh();
}

void WindowPhoneStart::HideWindow() {
  window_.SavePlacement();
  window_.Hide();
}

void WindowPhoneStart::BringToFront() { Raise(); }

void WindowPhoneStart::Raise() {
  window_.Show();
  QWidget* w = window_.widget();
  if (w->isMinimized()) w->showNormal();
  w->raise();
  w->activateWindow();
}

void WindowPhoneStart::StartEngine() {
  if (engineStarted_) return;
  engineStarted_ = true;
  if (startEngine_) startEngine_();
}

void WindowPhoneStart::RunSetupWizard() {
  if (!setupWizard_) return;
  log_.Log("First start: running the setup wizard", kLogInformation);
  setupWizard_();
  log_.Log("Setup wizard finished", kLogInformation);
}

bool WindowPhoneStart::IsLineIdle(int index) { return !controller_.slot(index).Busy(); }

void WindowPhoneStart::RequestRebind() {
  if (rebind_) rebind_();
}

void WindowPhoneStart::RecreateLine(int index) {
  controller_.slot(index).ReplaceLine(lines_.CreateLine(index));
  window_.Refresh();
}

}  // namespace telvano
