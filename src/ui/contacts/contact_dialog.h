#pragma once
// "Add New Contact" / "Edit Contact": name, number or SIP address and
// e-mail address of one contact of the address book. OK is enabled while
// a name is typed; it is refused with "Existing Name" when another
// contact has the name (ignoring case), and with a message when the file
// could not be written, so that nothing typed is lost unseen.
//
// GUI thread.

#include <string>

#include "contacts/address_book.h"
#include "ui/contacts/contact_prompts.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace contact_id {
inline constexpr int kName = 101;
inline constexpr int kNumber = 102;
inline constexpr int kEmail = 103;
}  // namespace contact_id

inline constexpr const char* kContactNotSavedMessage =
    "The contact could not be saved: the address book file cannot be written.";

class ContactDialog final : public DialogBase {
 public:
  // `position` -1 adds a contact, with `presetNumber` in the number field.
  ContactDialog(const AddressBook& book, int position, std::string presetNumber, ContactPrompts prompts = {});

  void OnInitDialog() override;
  bool OnOK() override;
  void UpdateControls() override;

  // Runs the dialog modally over `owner`; true when it saved.
  bool Run(QWidget* owner);
  static void Template(QWidget& w);

 private:
  const AddressBook& book_;
  int position_;
  std::string presetNumber_;
  ContactPrompts prompts_;
};

}  // namespace telvano
