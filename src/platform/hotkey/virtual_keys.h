#pragma once
// The phone's hot-key codes (a virtual-key code in the low 16 bits, Alt
// 0x10000, Ctrl 0x20000, Shift 0x40000 in the high half) in X11 terms.

#include <cstdint>

namespace telvano {

inline constexpr uint32_t kHotKeyAlt = 0x10000;
inline constexpr uint32_t kHotKeyCtrl = 0x20000;
inline constexpr uint32_t kHotKeyShift = 0x40000;

// The X keysym of a virtual-key code; 0 when the key has none.
uint32_t KeysymOfVirtualKey(uint32_t virtualKey);

// The X modifier mask (Shift 1, Control 4, Mod1 8) of a hot-key code.
uint16_t X11ModifiersOfHotKey(uint32_t code);

}  // namespace telvano
