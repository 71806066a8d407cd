#pragma once
// Hot-key codes and their names. A key code is the Windows virtual-key
// number in the low 16 bits (the stored settings use these numbers) plus
// Alt 0x10000, Ctrl 0x20000 and Shift 0x40000. Key names are the X11 key
// names the desktop's hot-key grabs use ("F5", "Return", "KP_Add").

#include <cstdint>
#include <string>

#include <QDialog>

class QKeyEvent;

namespace telvano {

// What a key field shows while no key is chosen.
inline constexpr const char* kNoKeyText = "Click \"Change Key\" to assign key";

inline constexpr uint32_t kKeyAlt = 0x10000;
inline constexpr uint32_t kKeyCtrl = 0x20000;
inline constexpr uint32_t kKeyShift = 0x40000;

// The X11 key name of a virtual key; empty for an unknown one.
std::string VirtualKeyName(uint32_t virtualKey);
// "Ctrl+", "Alt+", "Shift+" as set, then the key's name; empty for 0.
std::string KeyText(uint32_t code);

// The virtual key of a Qt key event (0 when it has none). Shifted symbols
// are taken back to their key on a US layout ('!' is the 1 key).
uint32_t VirtualKeyFromEvent(const QKeyEvent& event);
// The virtual key plus the modifier bits of the event.
uint32_t KeyCodeFromEvent(const QKeyEvent& event);

// "Press Key": waits for a key or key combination. Enter is ignored, Shift,
// Ctrl and Alt alone are not taken, Escape cancels; any other key (not an
// auto-repeat) ends the dialog with its code.
class KeyCaptureDialog : public QDialog {
 public:
  explicit KeyCaptureDialog(QWidget* owner);
  uint32_t code() const { return code_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  uint32_t code_ = 0;
};

// The captured code, or 0 when cancelled.
uint32_t CaptureKey(QWidget* owner);

}  // namespace telvano
