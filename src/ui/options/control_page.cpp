/*
 * Lists the stored hot keys and lets the user add, change and delete them. Each action works
 * straight on the settings, and Fill then rebuilds the rows from there, so the list shows what is
 * stored. Rows carry their item number as data; SelectedNumber reads it back, and changing and
 * deleting go by it, not by the row position. Change and Delete are greyed while no row is
 * selected.
 */
#include "ui/options/control_page.h"

#include <QHBoxLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "contacts/address_book.h"
#include "foundation/registry_item_list.h"
#include "foundation/settings_keys.h"
#include "ui/controls/builders.h"
#include "ui/controls/key_capture.h"
#include "ui/dialogs/help.h"
#include "ui/options/page_fields.h"

namespace telvano {

namespace {

using namespace control_id;

constexpr int kHelpContext = 105;
constexpr int kNumberRole = Qt::UserRole;

void ControlTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* list = new QTreeWidget(&w);
  list->setObjectName(ControlName(kHotkeys));
  static const ColumnSpec columns[] = {{"Key", 100, 0}, {"Command", 200, 0}, {nullptr, 0, 0}};
  BuildColumns(list, columns);
  layout->addWidget(list, 1);
  auto* buttons = new QHBoxLayout;
  AddButton(buttons, w, kAdd, "&Add...");
  AddButton(buttons, w, kChange, "&Change...");
  AddButton(buttons, w, kDelete, "&Delete");
  buttons->addStretch();
  layout->addLayout(buttons);
}

}  // namespace

ControlPage::ControlPage(const Settings& settings, std::string contactsFile, KeyCapturer capture,
                         std::function<bool(HotKeyDialog&, QWidget*)> runDialog)
    : PropertyPage("Control", ControlTemplate),
      settings_(settings),
      contactsFile_(std::move(contactsFile)),
      capture_(std::move(capture)),
      runDialog_(std::move(runDialog)) {}

void ControlPage::OnInitDialog() {
  auto* list = Item<QTreeWidget>(kHotkeys);
  StretchColumn(list, 1, 40);
  // The window is the context object of both connections, so Qt drops them with it and the lambdas
  // no longer reach this page.
  QObject::connect(list, &QTreeWidget::itemSelectionChanged, window(), [this] { UpdateControls(); });
  // A double-click takes the same path as the Change button.
  QObject::connect(list, &QTreeWidget::itemDoubleClicked, window(), [this] { Command(kChange, kNotifyClicked); });
  Fill(-1);
}

// Any selection goes with the old rows; selectNumber names the item to select again, and -1 leaves
// none selected.
void ControlPage::Fill(int selectNumber) {
  auto* list = Item<QTreeWidget>(kHotkeys);
  list->clear();
  const RegistryItemList items(settings_, kHotkeyListName);
  for (int number : items.Numbers()) {
    const std::string key = items.ItemKey(number);
    const int command = settings_.Read(setting::kHotkeyCommand.In(key));
    auto* row = new QTreeWidgetItem(list);
    row->setText(0, QString::fromStdString(KeyText(static_cast<uint32_t>(settings_.Read(setting::kListEntryKey.In(key))))));
    row->setText(1, QString::fromStdString(HotkeyCommandText(command, settings_.Read(setting::kHotkeyCommandTo.In(key)))));
    row->setData(0, kNumberRole, number);
    if (number == selectNumber) list->setCurrentItem(row);
  }
}

int ControlPage::SelectedNumber() const {
  auto* list = Item<QTreeWidget>(kHotkeys);
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return -1;
  return selected.front()->data(0, kNumberRole).toInt();
}

void ControlPage::UpdateControls() {
  const bool selected = SelectedNumber() >= 0;
  Enable(*this, kChange, selected);
  Enable(*this, kDelete, selected);
}

void ControlPage::Edit(int number) {
  // The phones are read from the address book at each call, so the dialog offers the contacts as
  // they are now; without a file it offers none.
  std::vector<std::string> phones;
  if (!contactsFile_.empty())
    for (const ContactRecord& c : AddressBook(contactsFile_).Contacts()) phones.push_back(c.phone);
  HotKeyDialog dialog(settings_, number, std::move(phones), capture_ ? capture_ : KeyCapturer(&CaptureKey));
  const bool ok = runDialog_ ? runDialog_(dialog, window()) : RunHotKeyDialog(dialog, window());
  // The number comes from the dialog, not from the parameter, which is -1 for a new item. The
  // window is tested again because it may have closed while the dialog ran.
  if (ok && window()) Fill(dialog.number());
}

void ControlPage::OnCommand(int id, int /*code*/) {
  if (id == kAdd) {
    Edit(-1);
  } else if (id == kChange) {
    // With no row selected the number is -1 and the command does nothing.
    if (const int number = SelectedNumber(); number >= 0) Edit(number);
  } else if (id == kDelete) {
    if (const int number = SelectedNumber(); number >= 0) {
      RegistryItemList(settings_, kHotkeyListName).Delete(number);
      Fill(-1);
    }
  }
}

void ControlPage::OnHelp() { OpenManual(kHelpContext); }

}  // namespace telvano
