/*
 * Shows the three fields of one contact and writes them back through AddressBook::Save.
 * OnInitDialog reads the file to fill the fields, and OnOK passes the same position back, so that
 * position must still mean the same contact when OK is pressed. The book is held by reference and
 * must outlive the dialog.
 */
#include "ui/contacts/contact_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace telvano {

namespace {

using namespace contact_id;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ContactDialog::ContactDialog(const AddressBook& book, int position, std::string presetNumber, ContactPrompts prompts)
    : book_(book), position_(position), presetNumber_(std::move(presetNumber)), prompts_(CompletePrompts(std::move(prompts))) {}

void ContactDialog::Template(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  auto field = [&](int id, const char* label) {
    auto* edit = new QLineEdit(&w);
    edit->setObjectName(ControlName(id));
    edit->setMaxLength(static_cast<int>(kMaxContactTextField));
    edit->setMinimumWidth(240);
    form->addRow(label, edit);
  };
  field(kName, "Contact &name");
  field(kNumber, "Number or &sip address");
  field(kEmail, "&Email address");
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &w);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(kIdOk));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(kIdCancel));
  layout->addWidget(buttons);
}

bool ContactDialog::Run(QWidget* owner) { return RunModal(*this, owner, Template); }

void ContactDialog::OnInitDialog() {
  window()->setWindowTitle(position_ < 0 ? "Add New Contact" : "Edit Contact");
  if (position_ >= 0) {
    // One read serves all three fields, so they show the same state of the file.
    const ContactsDocument doc = book_.Read();
    Item<QLineEdit>(kName)->setText(Q(doc.NameOf(position_)));
    Item<QLineEdit>(kNumber)->setText(Q(doc.PhoneOf(position_)));
    Item<QLineEdit>(kEmail)->setText(Q(doc.EmailOf(position_)));
  } else if (!presetNumber_.empty()) {
    Item<QLineEdit>(kNumber)->setText(Q(presetNumber_));
  }
  Item(kName)->setFocus();
}

void ContactDialog::UpdateControls() {
  // Only an empty name is caught while typing; a name that is already taken comes to light in
  // Save.
  Item(kIdOk)->setEnabled(!Item<QLineEdit>(kName)->text().isEmpty());
}

bool ContactDialog::OnOK() {
  // The field limits characters but the file limits bytes, so the text is cut again here.
  auto text = [this](int id) { return FieldText(Item<QLineEdit>(id)->text(), kMaxContactTextField); };
  const std::string name = text(kName);
  // An empty name is refused without a message, as OK is disabled in that state anyway.
  if (name.empty()) return false;
  switch (book_.Save(position_, name, text(kNumber), text(kEmail))) {
    case AddressBook::SaveResult::kSaved: return true;
    case AddressBook::SaveResult::kNameRequired: return false;
    case AddressBook::SaveResult::kExistingName:
      prompts_.tell(window(), kExistingNameCaption, kExistingNameMessage, PromptIcon::kInformation);
      // The name is what the user has to change, so the focus goes there. After a failed write no
      // field is at fault and the focus is not moved.
      Item(kName)->setFocus();
      return false;
    case AddressBook::SaveResult::kNotWritten:
      prompts_.tell(window(), "Address Book", kContactNotSavedMessage, PromptIcon::kError);
      return false;
  }
  return false;
}

}  // namespace telvano
