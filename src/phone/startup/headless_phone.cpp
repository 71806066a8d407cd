#include "phone/startup/headless_phone.h"

namespace telvano {

HeadlessPhone::HeadlessPhone(ActivityLog& log, std::function<void()> close, std::function<void()> startEngine,
                             std::function<void()> rebind)
    : log_(log), close_(std::move(close)), startEngine_(std::move(startEngine)), rebind_(std::move(rebind)) {}

void HeadlessPhone::DialNumber(const std::string& number) { log_.Log("Command line: dial " + number); }
void HeadlessPhone::HangUp() { log_.Log("Command line: hang up"); }
void HeadlessPhone::AnswerRinging() { log_.Log("Command line: answer"); }
void HeadlessPhone::Hold() { log_.Log("Command line: hold"); }
void HeadlessPhone::PickUpOffHold() { log_.Log("Command line: off hold"); }
void HeadlessPhone::SendDigits(const std::string& digits) {
  log_.Log("Command line: send digits " + digits);
}

void HeadlessPhone::ClosePhone() {
  log_.Log("Closing Telvano");
  if (close_) close_();
}

void HeadlessPhone::ShowInitially(bool) {}
void HeadlessPhone::ShowWindow() { log_.Log("Show window: headless, there is no window"); }
void HeadlessPhone::HideWindow() { log_.Log("Hide window: headless, there is no window"); }
void HeadlessPhone::BringToFront() { log_.Log("Bring to front: headless, there is no window"); }

void HeadlessPhone::StartEngine() {
  if (startEngine_) startEngine_();
}

void HeadlessPhone::RunSetupWizard() {
  log_.Log("First start: the setup wizard comes with the phone window; headless, it is skipped", kLogInformation);
}

bool HeadlessPhone::IsLineIdle(int) { return true; }
void HeadlessPhone::RequestRebind() {
  if (rebind_) rebind_();
}
void HeadlessPhone::RecreateLine(int) {}

}  // namespace telvano
