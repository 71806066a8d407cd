#include "phone/handset/handset_actions.h"

#include "foundation/settings_keys.h"
#include "phone/gui_timers.h"
#include "phone/phone_controller.h"

namespace telvano {

void HandsetActions::OffHook() {
  if (!controller_.AnswerRinging()) audio_.tones.PlayTone("Dialtone", true, false);
}

void HandsetActions::OnHook() {
  HangUpKey();
  audio_.speaker.Stop();  // ends the dial tone
}

void HandsetActions::HangUpKey() {
  controller_.HangUpOrReject();
  gui_.KillTimer(kHandsetDialTimer);
}

void HandsetActions::Digit(char c) {
  controller_.SendKey(c);
  if (controller_.HasNormalCurrentCall()) return;
  gui_.SetTimer(kHandsetDialTimer, kAutoDialMs, [this] {
    gui_.KillTimer(kHandsetDialTimer);
    controller_.Dial(false);
  });
}

void HandsetActions::DialKey() {
  gui_.KillTimer(kHandsetDialTimer);
  controller_.Dial(false);
}

void HandsetActions::DeleteKey() {
  gui_.KillTimer(kHandsetDialTimer);
  std::string text = view_.DialText();
  if (text.empty()) return;
  text.pop_back();
  view_.SetDialText(text);
  if (HandsetDisplay* handset = controller_.handset()) handset->ShowText(text);
}

void HandsetActions::CancelAutoDial() { gui_.KillTimer(kHandsetDialTimer); }

std::unique_ptr<UsbHandset> DetectHandset(const Settings& settings, Logger& log, HandsetEvents& events,
                                          GuiLoop& gui, const std::string& componentPath) {
  if (!settings.Read(setting::kUseYLHandsets)) return nullptr;
  auto handset = std::make_unique<UsbHandset>(events, gui);
  std::string reason;
  if (handset->Open(componentPath, &reason)) {
    log.Log("Halvern USB Phone Handset found", kLogNormal);
    return handset;
  }
  log.Log("Cannot detect a Halvern USB Phone Handset", kLogError);
  log.Log("Check the phone is plugged in and the component is installed", kLogError);
  return nullptr;
}

}  // namespace telvano
