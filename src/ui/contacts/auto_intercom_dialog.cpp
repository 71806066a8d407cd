/*
 * Edits one auto-intercom item and stores it through AutoIntercomList. Template names each control
 * from its id, and the other methods find it again by that id through Item. OnInitDialog loads the
 * stored item or the preset number, OnCommand may replace the key, and OnOK gathers everything for
 * Save, whose result decides whether OK is accepted. The key code lives only in key_, because the
 * controls show just its text; whatever changes key_ has to call ShowKey afterwards.
 */
#include "ui/contacts/auto_intercom_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "contacts/auto_intercom_list.h"
#include "ui/controls/field_helpers.h"
#include "ui/controls/key_capture.h"
#include "ui/dialogs/field_warning.h"
#include "ui/dialogs/help.h"

namespace telvano {

namespace {

using namespace auto_intercom_id;

constexpr int kHelpContext = 111;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Both callbacks are made complete here, so later code calls them without testing for an empty
// function. The settings are held by reference and must outlive the dialog.
AutoIntercomDialog::AutoIntercomDialog(const Settings& settings, int position, std::string presetNumber,
                                       ContactPrompts prompts, std::function<uint32_t(QWidget*)> captureKey)
    : settings_(settings),
      position_(position),
      presetNumber_(std::move(presetNumber)),
      prompts_(CompletePrompts(std::move(prompts))),
      captureKey_(captureKey ? std::move(captureKey) : [](QWidget* owner) { return CaptureKey(owner); }) {}

void AutoIntercomDialog::Template(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  // setMaxLength counts UTF-16 units, whereas the stored limit is in bytes. OnOK therefore still
  // cuts the text with FieldText, since a letter such as "é" takes two bytes.
  auto field = [&](int id, const char* label) {
    auto* edit = new QLineEdit(&w);
    edit->setObjectName(ControlName(id));
    edit->setMaxLength(static_cast<int>(kMaxTextLength));
    edit->setMinimumWidth(260);
    form->addRow(label, edit);
  };
  field(kName, "&Name: ");
  field(kNumber, "&Dial on Number: ");
  layout->addLayout(form);
  auto* useKey = new QCheckBox("Start intercom if the hotkey is pressed", &w);
  useKey->setObjectName(ControlName(kUseKey));
  layout->addWidget(useKey);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel("Hot key:", &w);
  label->setObjectName(ControlName(kKeyLabel));
  row->addWidget(label);
  auto* keyText = new QLabel(&w);
  keyText->setObjectName(ControlName(kKeyText));
  keyText->setFrameShape(QFrame::StyledPanel);
  keyText->setFrameShadow(QFrame::Sunken);
  row->addWidget(keyText, 1);
  auto* change = new QPushButton("Change Key", &w);
  change->setObjectName(ControlName(kChangeKey));
  // Push buttons in a Qt dialog are auto-default unless told otherwise, and Enter in a text field
  // could then open the key capture instead of pressing OK.
  change->setAutoDefault(false);
  row->addWidget(change);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, &w);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(kIdOk));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(kIdCancel));
  buttons->button(QDialogButtonBox::Help)->setObjectName(ControlName(kIdHelp));
  layout->addWidget(buttons);
}

bool AutoIntercomDialog::Run(QWidget* owner) { return RunModal(*this, owner, Template, "Auto Intercom"); }

void AutoIntercomDialog::OnInitDialog() {
  QWidget* w = window();
  SetPrompt(w, kName, "<Type the initial of the person here>");
  SetPrompt(w, kNumber, "<Type the dial number here>");
  w->setWindowTitle(position_ < 0 ? "Add New Auto Intercom" : "Auto Intercom");
  // The preset number is used for a new item only. When the list has no item at the position, the
  // fields stay empty and key_ stays 0.
  if (position_ < 0) {
    if (!presetNumber_.empty()) Item<QLineEdit>(kNumber)->setText(Q(presetNumber_));
  } else if (std::optional<AutoIntercomItem> item = AutoIntercomList(settings_).At(position_)) {
    Item<QLineEdit>(kName)->setText(Q(item->name));
    Item<QLineEdit>(kNumber)->setText(Q(item->number));
    Item<QCheckBox>(kUseKey)->setChecked(item->useKey);
    // The key is taken over even when the item does not use it, so that OnOK writes the same key
    // back.
    key_ = item->key;
  }
  ShowKey();
  Item(kName)->setFocus();
}

void AutoIntercomDialog::ShowKey() {
  const std::string text = KeyText(key_);
  Item<QLabel>(kKeyText)->setText(text.empty() ? QString(kNoKeyText) : Q(text));
}

// Clearing the check box only disables the key controls. key_ is left alone, so checking the box
// again brings back the same key.
void AutoIntercomDialog::UpdateControls() {
  const bool useKey = Item<QCheckBox>(kUseKey)->isChecked();
  for (int id : {kKeyText, kKeyLabel, kChangeKey}) Item(id)->setEnabled(useKey);
}

void AutoIntercomDialog::OnCommand(int id, int code) {
  if (id != kChangeKey || code != kNotifyClicked) return;
  // The capture runs its own dialog, and this window may be gone when it returns; ShowKey needs
  // the label, hence the test of window(). A result of 0 keeps the previous key.
  if (const uint32_t key = captureKey_(window()); key != 0 && window()) {
    key_ = key;
    ShowKey();
  }
}

bool AutoIntercomDialog::OnOK() {
  AutoIntercomItem item;
  item.name = FieldText(Item<QLineEdit>(kName)->text(), kMaxTextLength);
  item.number = FieldText(Item<QLineEdit>(kNumber)->text(), kMaxTextLength);
  item.useKey = Item<QCheckBox>(kUseKey)->isChecked();
  // A key without a name cannot be shown or registered: as good as none.
  item.key = KeyText(key_).empty() ? 0 : key_;
  using R = AutoIntercomList::SaveResult;
  // A negative position adds an item, any other rewrites the one there. Every result but kSaved
  // returns false and leaves the typed fields as they are.
  switch (AutoIntercomList(settings_).Save(position_, item)) {
    case R::kSaved: return true;
    case R::kNameRequired:
      ShowFieldWarning(window(), kName, "Please enter the initial of the person you want to have auto intercom with.",
                       "Name Required");
      return false;
    case R::kExistingIntercom:
      // A duplicate is not the fault of one field, so it gets a message box instead of a warning
      // at a control.
      prompts_.tell(window(), "Existing Intercom", "The intercom button for this contact already exists.",
                    PromptIcon::kError);
      return false;
    case R::kNumberRequired:
      ShowFieldWarning(window(), kNumber,
                       "Please enter the number of the person you want to have auto intercom with.", "Number Required");
      return false;
    case R::kHotKeyRequired:
      // The warning points at the button because the key text is a plain label that takes no
      // input.
      ShowFieldWarning(window(), kChangeKey, "Please click here to assign the hot-key.", "Hot-key Required");
      return false;
  }
  return false;
}

void AutoIntercomDialog::OnHelp() { OpenManual(kHelpContext); }

}  // namespace telvano
