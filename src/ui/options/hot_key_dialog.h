#pragma once
// "Hot-Key Assignment": one item of the system-wide hot-key list ("Hotkey"
// list, machine hive): the key, captured from the keyboard, the command
// and, for "Call...", the number it calls (typed or chosen from the
// address book's phones). OK stores "Command", "CommandTo" (only for
// "Call...") and "Key" in the item's key; a new item takes the next free
// number. GUI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "ui/controls/key_capture.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace hot_key_id {
inline constexpr int kKeyText = 102;
inline constexpr int kCallNumber = 103;
inline constexpr int kChangeKey = 104;
inline constexpr int kCommand = 106;
}  // namespace hot_key_id

inline constexpr const char* kHotkeyListName = "Hotkey";
inline constexpr int kHotkeyCallCommand = 1;

// The command texts by index.
const std::vector<std::string>& HotkeyCommandNames();
// What the Control page's list shows for a command: its name, or for
// "Call..." the name followed by to and the number in double quotes.
std::string HotkeyCommandText(int command, const std::string& number);

// Waits for a key from the user: its code, or 0 when cancelled.
using KeyCapturer = std::function<uint32_t(QWidget* owner)>;

class HotKeyDialog final : public DialogBase {
 public:
  // `number` -1 is a new item. `phones` fill the number list.
  HotKeyDialog(const Settings& settings, int number, std::vector<std::string> phones, KeyCapturer capture);

  void OnInitDialog() override;
  bool OnOK() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;

  static void Template(QWidget& window);
  // The item number stored to (a new item's once OK was pressed).
  int number() const { return number_; }
  uint32_t key() const { return key_; }

 private:
  const Settings& settings_;
  int number_;
  std::vector<std::string> phones_;
  KeyCapturer capture_;
  uint32_t key_ = 0;
};

// Modal over `owner`; true when OK stored the item.
bool RunHotKeyDialog(HotKeyDialog& dialog, QWidget* owner);

}  // namespace telvano
