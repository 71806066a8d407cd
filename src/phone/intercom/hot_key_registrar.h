#pragma once
// Where the phone registers its system-wide hot keys. The platform's key
// grabber implements it (X11 key grabs, the desktop portal); without one
// the phone has no hot keys. Called on the GUI thread.

#include <cstdint>

namespace telvano {

class HotKeyRegistrar {
 public:
  virtual ~HotKeyRegistrar() = default;
  // Binds `keyCode` (virtual key in the low 16 bits, Alt 0x10000, Ctrl
  // 0x20000, Shift 0x40000) to `id`. False when the system refuses (another
  // program holds the combination, or the key has no equivalent here).
  virtual bool Register(int id, uint32_t keyCode) = 0;
  virtual void Unregister(int id) = 0;
};

}  // namespace telvano
