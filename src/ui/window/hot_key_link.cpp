/*
 * Connects X11 key grabs to the phone controller. A QSocketNotifier watches the X connection's
 * descriptor, and Dispatch then hands presses and releases to the controller through two
 * callbacks. Without a display x11_ stays null, and Register and Unregister do nothing.
 */
#include "ui/window/hot_key_link.h"

#include <QSocketNotifier>

#include "phone/phone_controller.h"
#include "platform/hotkey/x11_hot_keys.h"
#include "ui/controls/key_capture.h"

namespace telvano {

HotKeyLink::HotKeyLink(PhoneController& controller, Logger& log, const char* display) : log_(log) {
  x11_ = X11HotKeys::Connect(display);
  if (!x11_) {
    log_.Log("System-wide hot keys are not available on this desktop (no X11 display).", kLogWarning);
    return;
  }
  x11_->onPress = [&controller](int id) { controller.OnHotKey(id); };
  x11_->onRelease = [&controller](int id) { controller.OnHotKeyReleased(id); };
  notifier_ = std::make_unique<QSocketNotifier>(x11_->fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { x11_->Dispatch(); });
}

HotKeyLink::~HotKeyLink() {
  // The notifier goes first, while the descriptor it watches still belongs to a live connection.
  notifier_.reset();
  x11_.reset();
}

bool HotKeyLink::Register(int id, uint32_t keyCode) {
  if (!x11_) return false;
  switch (x11_->Grab(id, keyCode)) {
    // The notifier wakes only for data still unread in the socket, so events already taken from it
    // need this extra dispatch.
    case X11HotKeys::GrabResult::kGrabbed:
      // Events the grab requests may already wait in the connection.
      x11_->Dispatch();
      return true;
    case X11HotKeys::GrabResult::kTaken:
      log_.Log(std::string("The hot key ").append(KeyText(keyCode)).append(" is used by another program and cannot be registered."),
               kLogWarning);
      return false;
    case X11HotKeys::GrabResult::kNoKey:
      log_.Log(std::string("The hot key ").append(KeyText(keyCode)).append(" has no key on this keyboard."), kLogWarning);
      return false;
  }
  return false;
}

void HotKeyLink::Unregister(int id) {
  if (x11_) x11_->Ungrab(id);
}

}  // namespace telvano
