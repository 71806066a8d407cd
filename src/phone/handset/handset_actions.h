#pragma once
// The phone's answers to the handset: lifting answers a ringing call or
// gives dial tone, digits dial 4 s after the last one, putting it down
// hangs up. Runs on the GUI thread.

#include <memory>
#include <string>

#include "foundation/gui_loop.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "phone/handset/usb_handset.h"
#include "phone/phone_controller.h"
#include "phone/phone_view.h"

namespace telvano {

class HandsetActions final : public HandsetEvents {
 public:
  static constexpr int64_t kAutoDialMs = 4000;

  HandsetActions(PhoneController& controller, PhoneView& view, GuiLoop& gui, LocalAudio audio)
      : controller_(controller), view_(view), gui_(gui), audio_(audio) {}

  void OffHook() override;
  void OnHook() override;
  void Digit(char c) override;
  void DialKey() override;
  void DeleteKey() override;
  void HangUpKey() override;
  void CancelAutoDial() override;

 private:
  PhoneController& controller_;
  PhoneView& view_;
  GuiLoop& gui_;
  LocalAudio audio_;
};

// Start-up detection: with "UseYLHandsets" set, opens the handset through
// the component at `componentPath`; logs what it found. Null when there is
// no handset (the phone runs on without one).
std::unique_ptr<UsbHandset> DetectHandset(const Settings& settings, Logger& log, HandsetEvents& events,
                                          GuiLoop& gui, const std::string& componentPath);

}  // namespace telvano
