#pragma once
// The phone's system-wide hot keys on this desktop: the X11 key grabs when
// an X11 display is reachable (also XWayland), their events delivered to
// the controller on the GUI thread. Without a display the phone logs once
// that hot keys are unavailable and registers nothing.

#include <cstdint>
#include <memory>

#include "foundation/logger.h"
#include "phone/intercom/hot_key_registrar.h"

class QSocketNotifier;

namespace telvano {

class PhoneController;
class X11HotKeys;

class HotKeyLink final : public HotKeyRegistrar {
 public:
  // `display` null: $DISPLAY.
  HotKeyLink(PhoneController& controller, Logger& log, const char* display = nullptr);
  ~HotKeyLink() override;
  HotKeyLink(const HotKeyLink&) = delete;
  HotKeyLink& operator=(const HotKeyLink&) = delete;

  bool available() const { return x11_ != nullptr; }
  // A combination another program holds is logged and skipped.
  bool Register(int id, uint32_t keyCode) override;
  void Unregister(int id) override;

 private:
  Logger& log_;
  std::unique_ptr<X11HotKeys> x11_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace telvano
