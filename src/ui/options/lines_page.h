#pragma once
// The Lines page of the options: the account of the default line settings
// or of one of the six lines, one entry at a time. The shown entry is
// saved before another is loaded and on OK; an entry with a bad field
// keeps the page on it with the warning at the field.
//
// A stored password is never read back into the (masked) field: the field
// stays empty with a prompt saying a password is kept, and only a typed
// password is stored (the store keeps it protected).
//
// GUI thread.

#include <string>

#include "foundation/settings.h"
#include "ui/controls/field_helpers.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace lines_id {
inline constexpr int kEntry = 2101;
inline constexpr int kUseDefault = 2102;
inline constexpr int kDisplayName = 2103;
inline constexpr int kUserName = 2104;
inline constexpr int kServer = 2105;
inline constexpr int kPassword = 2106;
inline constexpr int kAdvanced = 2111;
inline constexpr int kSignUp = 2190;
}  // namespace lines_id

// Entry -1 is "Default Line Settings", 0-5 the lines.
inline constexpr int kDefaultLineEntry = -1;

class LinesPage final : public PropertyPage {
 public:
  // `signUpLink` is the provider's sign-up page, opened with `opener`.
  LinesPage(const Settings& settings, LinkOpener opener, std::string signUpLink);

  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  // The advanced button's caption may have changed meanwhile.
  void OnSetActive() override;

  // The entry shown (-1 default, 0-5 a line); -2 before the first load.
  int shownEntry() const { return shown_; }
  // Selects `entry` the way the user does: the shown one is saved first;
  // false (and the selection stays) when it has a bad field.
  bool SelectEntry(int entry);

 private:
  std::string EntryKey(int entry) const;
  void Load(int entry);
  // Fills the fields from `key`; the password only as "kept" or not.
  void LoadFields(const std::string& key);
  bool SaveShown();
  void RefreshAdvancedCaption();

  const Settings& settings_;
  LinkOpener opener_;
  std::string signUpLink_;
  int shown_ = -2;
  bool passwordTyped_ = false;
};

}  // namespace telvano
