/*
 * Edits one entry of the stored hot-key list in a modal dialog. RunHotKeyDialog hands Template to
 * RunModal, OnInitDialog fills the controls from the settings, OnCommand takes a newly captured
 * key, and OnOK checks the input before it writes. The chosen key waits in key_ until OnOK stores
 * it, while number_ tells an existing item from a new one.
 */
#include "ui/options/hot_key_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "foundation/registry_item_list.h"
#include "foundation/settings_keys.h"
#include "ui/controls/key_capture.h"
#include "ui/options/page_fields.h"

namespace telvano {

namespace {

using namespace hot_key_id;

}  // namespace

const std::vector<std::string>& HotkeyCommandNames() {
  // The order matters: the index is both the row in the command list and the value stored for an
  // item, and index 1 must stay "Call..." to match kHotkeyCallCommand.
  static const std::vector<std::string> names = {
      "Call selected number", "Call...", "Intercom with selected number", "Answer", "Hangup", "Open Telvano",
      "Close Telvano"};
  return names;
}

// An index outside the list gives an empty text. Command 1 with number 5551234 gives: Call... to
// "5551234".
std::string HotkeyCommandText(int command, const std::string& number) {
  const auto& names = HotkeyCommandNames();
  if (command < 0 || command >= static_cast<int>(names.size())) return {};
  if (command != kHotkeyCallCommand) return names[static_cast<size_t>(command)];
  return std::string(names[1]).append(" to \"").append(number).append("\"");
}

void HotKeyDialog::Template(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  auto* keyRow = new QHBoxLayout;
  auto* keyText = new QLabel(&w);
  keyText->setObjectName(ControlName(kKeyText));
  keyRow->addWidget(keyText, 1);
  AddButton(keyRow, w, kChangeKey, "&Change...");
  form->addRow("Hot-Key:", keyRow);
  auto* command = AddList(form, w, kCommand, "Command:");
  for (const std::string& name : HotkeyCommandNames()) command->addItem(QString::fromStdString(name));
  auto* number = AddList(form, w, kCallNumber, "Number:");
  number->setEditable(true);
  number->lineEdit()->setMaxLength(static_cast<int>(kMaxTextLength));
  layout->addLayout(form);
  AddDialogButtons(layout, w);
}

HotKeyDialog::HotKeyDialog(const Settings& settings, int number, std::vector<std::string> phones, KeyCapturer capture)
    : settings_(settings), number_(number), phones_(std::move(phones)), capture_(std::move(capture)) {}

void HotKeyDialog::OnInitDialog() {
  auto* numbers = Item<QComboBox>(kCallNumber);
  // Empty phones are skipped, so the list offers no blank rows.
  for (const std::string& phone : phones_)
    if (!phone.empty()) numbers->addItem(QString::fromStdString(phone));
  int command = 0;
  std::string callTo;
  if (number_ >= 0) {
    const std::string item = RegistryItemList(settings_, kHotkeyListName).ItemKey(number_);
    key_ = static_cast<uint32_t>(settings_.Read(setting::kListEntryKey.In(item)));
    command = settings_.Read(setting::kHotkeyCommand.In(item));
    callTo = settings_.Read(setting::kHotkeyCommandTo.In(item));
  } else {
    window()->setWindowTitle("Add New Hot-Key");
  }
  // A stored command outside the list is shown as the nearest row: 9 becomes 6, "Close Telvano".
  Item<QComboBox>(kCommand)->setCurrentIndex(std::clamp(command, 0, static_cast<int>(HotkeyCommandNames().size()) - 1));
  numbers->setEditText(QString::fromStdString(callTo));
  const std::string text = KeyText(key_);
  Item<QLabel>(kKeyText)->setText(text.empty() ? kNoKeyText : QString::fromStdString(text));
}

bool HotKeyDialog::OnOK() {
  // The label decides here, not key_: OnInitDialog shows kNoKeyText for any key that KeyText gives
  // no name for.
  if (Item<QLabel>(kKeyText)->text() == kNoKeyText)
    return Refuse(*this, kChangeKey, "Please click here to assign the hot-key.", "Hot-key Required");
  const int command = Item<QComboBox>(kCommand)->currentIndex();
  const std::string callTo = TrimBlanks(FieldText(*this, kCallNumber));
  if (command == kHotkeyCallCommand) {
    if (callTo.empty())
      return Refuse(*this, kCallNumber, "Please enter the number that this hot-key calls.", "Number Required");
    if (!Accept(*this, kCallNumber, CheckStoredText(callTo))) return false;
  }
  // A number is allocated only after the checks have passed, so a refused OK takes none. Keeping
  // it in number_ lets number() report where the new item went.
  const RegistryItemList list(settings_, kHotkeyListName);
  if (number_ < 0) number_ = list.Allocate();
  const std::string item = list.ItemKey(number_);
  settings_.Write(setting::kHotkeyCommand.In(item), command);
  // For other commands an earlier number stays in the item, and OnInitDialog shows it again.
  if (command == kHotkeyCallCommand) settings_.Write(setting::kHotkeyCommandTo.In(item), callTo);
  settings_.Write(setting::kListEntryKey.In(item), static_cast<int>(key_));
  return true;
}

void HotKeyDialog::UpdateControls() {
  Enable(*this, kCallNumber, Item<QComboBox>(kCommand)->currentIndex() == kHotkeyCallCommand);
}

void HotKeyDialog::OnCommand(int id, int /*code*/) {
  if (id != kChangeKey || !capture_) return;
  const uint32_t code = capture_(window());
  // A cancelled capture keeps the former key. The window is tested again because it may have gone
  // while the capture was waiting.
  if (code == 0 || !window()) return;
  key_ = code;
  Item<QLabel>(kKeyText)->setText(QString::fromStdString(KeyText(code)));
}

bool RunHotKeyDialog(HotKeyDialog& dialog, QWidget* owner) {
  return RunModal(dialog, owner, &HotKeyDialog::Template, "Hot-Key Assignment");
}

}  // namespace telvano
