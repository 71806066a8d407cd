#pragma once
// The Control page of the options: the system-wide hot keys, one row per
// item of the "Hotkey" list in number order, with Add, Change (also a
// double-click) and Delete (at once, without a question). Every change is
// stored as it is made. GUI thread.

#include <string>
#include <vector>

#include "foundation/settings.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/options/hot_key_dialog.h"

namespace telvano {

namespace control_id {
inline constexpr int kHotkeys = 6001;
inline constexpr int kAdd = 6002;
inline constexpr int kChange = 6003;
inline constexpr int kDelete = 6004;
}  // namespace control_id

class ControlPage final : public PropertyPage {
 public:
  // `contactsFile` is the address book whose phones the dialog offers;
  // `runDialog` runs the hot-key dialog (unset: modally).
  ControlPage(const Settings& settings, std::string contactsFile, KeyCapturer capture,
              std::function<bool(HotKeyDialog&, QWidget*)> runDialog = {});
  void OnInitDialog() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;

 private:
  void Fill(int selectNumber);
  // The item number of the selected row, or -1.
  int SelectedNumber() const;
  void Edit(int number);

  const Settings& settings_;
  std::string contactsFile_;
  KeyCapturer capture_;
  std::function<bool(HotKeyDialog&, QWidget*)> runDialog_;
};

}  // namespace telvano
