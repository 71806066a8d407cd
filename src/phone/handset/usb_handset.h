#pragma once
// A USB phone handset driven through its component library, which exports
// one entry point, YL_DeviceIoControl. The library calls back on a thread
// of its own with the handset's events; they are brought to the GUI thread
// and mapped to the controller's handset actions there.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/gui_loop.h"
#include "phone/handset/handset_display.h"
#include "platform/module/loadable_module.h"

namespace telvano {

// The component's entry point and its codes.
using HandsetEventCallback = void (*)(uintptr_t context, int type, int value);
using HandsetIoControl = int (*)(uint32_t code, const void* buffer, uintptr_t length, void* reserved1,
                                 void* reserved2, uintptr_t* result);
inline constexpr const char* kHandsetEntryPoint = "YL_DeviceIoControl";
inline constexpr uint32_t kHandsetOpen = 0;
inline constexpr uint32_t kHandsetShowText = 0x104;
inline constexpr uint32_t kHandsetRing = 0x1008;
inline constexpr uint32_t kHandsetClose = 0xFFFF;

// What the handset's keys and hook switch ask of the phone.
class HandsetEvents {
 public:
  virtual ~HandsetEvents() = default;
  virtual void OffHook() = 0;
  virtual void OnHook() = 0;
  virtual void Digit(char c) = 0;
  virtual void DialKey() = 0;
  virtual void DeleteKey() = 0;
  virtual void HangUpKey() = 0;
  virtual void CancelAutoDial() = 0;
};

// Calls the action for one device event; other events are ignored.
void DispatchHandsetEvent(int type, int value, HandsetEvents& events);

class UsbHandset final : public HandsetDisplay {
 public:
  static constexpr int64_t kResendMs = 350;
  static constexpr size_t kDisplayLimit = 259;

  UsbHandset(HandsetEvents& events, GuiLoop& gui);
  ~UsbHandset() override;
  UsbHandset(const UsbHandset&) = delete;
  UsbHandset& operator=(const UsbHandset&) = delete;

  // Loads the component at `libraryPath` and opens the device. False, with
  // the reason, when the library, its entry point or the device is missing.
  bool Open(const std::string& libraryPath, std::string* reason);
  // GUI thread: the display shows `text` (sent again after 350 ms).
  void ShowText(const std::string& text) override;
  // GUI thread: one ring.
  void Ring() override;
  const std::string& display() const { return display_; }

 private:
  struct Link;  // what the component's thread may still reach after this is gone
  static void OnDeviceEvent(uintptr_t context, int type, int value);
  void SendDisplay();

  HandsetEvents& events_;
  GuiLoop& gui_;
  platform::LoadableModule library_;
  HandsetIoControl control_ = nullptr;
  std::shared_ptr<Link> link_;
  bool open_ = false;
  std::string display_;
};

}  // namespace telvano
