#pragma once
// The modeless Address Book window: the contacts of the address book file
// in a sortable list (Name, Phone Number / Sip Address, Email Address,
// Intercom, Quick Transfer) with a tool bar, the "&Contact" menu (also the
// list's context menu) and a status bar. From here the user adds, edits,
// deletes and dials contacts and marks them as intercom buttons or quick-
// transfer targets, and e-mails them. Its placement is kept in
// "AddressDialog".
//
// The object lives as long as its owner; its window exists from Open()
// until it is closed (a later Open() makes a new one). The list shows the
// file as it was read at the last ReloadList: the file is never held open.
// Contacts are kept by their position in the file; Edit and Delete first
// check that the file still holds the selected contact there.
//
// GUI thread.

#include <cstdint>
#include <functional>
#include <string>

#include "contacts/address_book.h"
#include "foundation/settings.h"
#include "ui/contacts/contact_prompts.h"
#include "ui/dialogs/dialog_base.h"

class QMenu;
class QTreeWidget;

namespace telvano {

namespace address_book_id {
inline constexpr int kToolBar = 89;
inline constexpr int kList = 101;
inline constexpr int kStatusBar = 102;
inline constexpr int kNew = 1001;
inline constexpr int kEdit = 1002;
inline constexpr int kDelete = 1003;
inline constexpr int kDial = 1004;
inline constexpr int kSendMail = 1005;
inline constexpr int kEmailSettings = 1006;
inline constexpr int kInvite = 1007;
inline constexpr int kIntercomButton = 1008;
inline constexpr int kQuickTransfer = 1009;
inline constexpr int kClose = 1010;
inline constexpr int kHelp = 1011;
// Transfers the current call to the selected contact.
inline constexpr int kTransfer = 1012;
}  // namespace address_book_id

// List columns.
enum AddressBookColumn : int { kColumnName, kColumnPhone, kColumnEmail, kColumnIntercom, kColumnQuickTransfer };

// What the window asks of the phone window that owns it.
struct AddressBookHost {
  // Puts the number into the dial box and dials it.
  std::function<void(const std::string& number)> dial;
  // Transfers the current call to the number; unset while the phone has
  // no way to transfer (the command is then disabled).
  std::function<void(const std::string& number)> transfer;
  // Whether there is a call to transfer now.
  std::function<bool()> canTransfer;
  // The auto-intercom list changed: the intercom buttons follow.
  std::function<void()> intercomChanged;
  // Opens one of the maker's web pages by its path; unset disables
  // "Invite Friends".
  std::function<void(const std::string& path)> openWebPage;
  // Sends an empty message to the address in the "Send Email" progress
  // window over `owner`; unset disables "Send Mail".
  std::function<void(QWidget* owner, const std::string& to)> sendMail;
  // Opens the Email Settings dialog over `owner`; unset disables it.
  std::function<void(QWidget* owner)> emailSettings;
};

inline constexpr const char* kInvalidContactEmail = "The email address of this contact is not valid. Please try again.";

class AddressBookWindow final : public DialogBase {
 public:
  AddressBookWindow(const Settings& settings, std::string contactsPath, AddressBookHost host,
                    ContactPrompts prompts = {});

  // Shows the window, making it when it is closed; activates it.
  void Open(QWidget* owner);
  bool isOpen() const { return window() != nullptr; }

  // Refills the list from the file, selects the contact at file position
  // `select` (none when out of range), then sorts as before.
  void ReloadList(int select);
  // The file position of the selected row, or -1.
  int selectedPosition() const;
  QTreeWidget* list() const;
  QMenu* menu() const { return menu_; }
  int sortColumn() const { return sortColumn_; }
  bool sortAscending() const { return ascending_; }
  // A header click: the same column reverses, another keeps the direction.
  void SortBy(int column);
  // The window's accelerators (Ctrl+N, Ctrl+E, Ctrl+Delete) as key codes
  // (virtual key plus Ctrl 0x20000); true when handled.
  bool OnKeyDown(uint32_t code);
  const AddressBook& book() const { return book_; }

  // DialogBase.
  void OnInitDialog() override;
  bool OnCancel() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;

 private:
  void Build(QWidget& w);
  void SavePlacement();
  void RestorePlacement();
  void ApplySort();
  void EditSelected();
  void DeleteSelected();
  void ToggleIntercom();
  void ToggleQuickTransfer();
  bool Selected(ContactRecord& contact) const;
  // Whether the selected row is still what the file holds at its
  // position; reloads the list when it is not.
  bool SelectionInFile();

  const Settings& settings_;
  AddressBook book_;
  AddressBookHost host_;
  ContactPrompts prompts_;
  QMenu* menu_ = nullptr;
  int sortColumn_ = 0;
  bool ascending_ = true;
};

}  // namespace telvano
