#pragma once
// The quick-transfer list's two dialogs: "Quick Transfer" edits one item
// (name and number), "Quick Transfer List" shows the items, adds, edits
// and removes them (stored at once: Cancel undoes nothing) and chooses
// whether the address book serves as the list instead ("UseAddressBook").
//
// GUI thread.

#include <string>

#include "foundation/settings.h"
#include "ui/contacts/contact_prompts.h"
#include "ui/dialogs/dialog_base.h"

class QTreeWidget;

namespace telvano {

namespace quick_transfer_id {
inline constexpr int kName = 104;
inline constexpr int kNumber = 106;
}  // namespace quick_transfer_id

namespace quick_transfer_list_id {
inline constexpr int kList = 101;
inline constexpr int kAdd = 105;
inline constexpr int kEdit = 106;
inline constexpr int kRemove = 107;
inline constexpr int kUseAddressBook = 108;
}  // namespace quick_transfer_list_id

class QuickTransferDialog final : public DialogBase {
 public:
  // `position` -1 adds an item with the preset name and number.
  QuickTransferDialog(const Settings& settings, int position, std::string presetName = {},
                      std::string presetNumber = {}, ContactPrompts prompts = {});

  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;

  bool Run(QWidget* owner);
  static void Template(QWidget& w);

 private:
  const Settings& settings_;
  int position_;
  std::string presetName_, presetNumber_;
  ContactPrompts prompts_;
};

class QuickTransferListDialog final : public DialogBase {
 public:
  explicit QuickTransferListDialog(const Settings& settings, ContactPrompts prompts = {});

  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;

  bool Run(QWidget* owner);
  void Template(QWidget& w);
  void Reload(int select);
  QTreeWidget* list() const;

 private:
  int SelectedRow() const;

  const Settings& settings_;
  ContactPrompts prompts_;
};

}  // namespace telvano
