#include "phone/handset/usb_handset.h"

namespace telvano {

// The callback's context, alive until the device is closed (after which the
// component calls no more). Events still posted then find it expired and
// are dropped.
struct UsbHandset::Link : std::enable_shared_from_this<UsbHandset::Link> {
  GuiLoop* gui = nullptr;
  UsbHandset* handset = nullptr;
};

void DispatchHandsetEvent(int type, int value, HandsetEvents& events) {
  switch (type) {
    case 12: events.OffHook(); return;
    case 13: events.OnHook(); return;
    case 4:
      if (value == 51) events.DeleteKey();
      return;
    case 11:
      if (value >= 128 && value <= 137) events.Digit(static_cast<char>('0' + (value - 128)));
      else if (value == 139) events.Digit('*');
      else if (value == 140) events.Digit('#');
      else if (value == 145) events.DialKey();
      else if (value == 143) events.HangUpKey();
      else if (value == 155) events.CancelAutoDial();
      return;
    default: return;
  }
}

UsbHandset::UsbHandset(HandsetEvents& events, GuiLoop& gui) : events_(events), gui_(gui) {}

UsbHandset::~UsbHandset() {
  gui_.KillTimer(reinterpret_cast<uintptr_t>(this));
  if (open_ && control_) {
    uintptr_t context = 0;
    control_(kHandsetClose, nullptr, 0, nullptr, nullptr, &context);
  }
}

bool UsbHandset::Open(const std::string& libraryPath, std::string* reason) {
  if (!control_) {
    if (libraryPath.empty()) {
      if (reason) *reason = "the component is not installed";
      return false;
    }
    if (!library_.IsOpen() && !library_.Open(libraryPath, reason)) return false;
    control_ = reinterpret_cast<HandsetIoControl>(library_.Symbol(kHandsetEntryPoint, reason));
    if (!control_) return false;
  }
  if (open_) return true;
  link_ = std::make_shared<Link>();
  link_->gui = &gui_;
  link_->handset = this;
  uintptr_t result = 0;
  const int opened = control_(kHandsetOpen, reinterpret_cast<const void*>(&UsbHandset::OnDeviceEvent),
                              reinterpret_cast<uintptr_t>(link_.get()), nullptr, nullptr, &result);
  open_ = opened == 1;
  if (!open_ && reason) *reason = "no handset answers";
  return open_;
}

void UsbHandset::OnDeviceEvent(uintptr_t context, int type, int value) {
  // The component hands the context back as the integer it was given.
  auto* link = reinterpret_cast<Link*>(context);  // NOLINT(performance-no-int-to-ptr)
  if (!link) return;
  link->gui->Post([weak = link->weak_from_this(), type, value] {
    if (auto alive = weak.lock()) DispatchHandsetEvent(type, value, alive->handset->events_);
  });
}

void UsbHandset::ShowText(const std::string& text) {
  display_ = text.substr(0, kDisplayLimit);
  SendDisplay();
  // Sent once more: a display may miss a text sent while it redraws.
  const uintptr_t id = reinterpret_cast<uintptr_t>(this);
  gui_.SetTimer(id, kResendMs, [this, id] {
    gui_.KillTimer(id);
    SendDisplay();
  });
}

void UsbHandset::SendDisplay() {
  if (!open_) return;
  uintptr_t result = 0;
  control_(kHandsetShowText, display_.c_str(), display_.size(), nullptr, nullptr, &result);
}

void UsbHandset::Ring() {
  if (!open_) return;
  const uint8_t on = 1;
  uintptr_t result = 0;
  control_(kHandsetRing, &on, 1, nullptr, nullptr, &result);
}

}  // namespace telvano
