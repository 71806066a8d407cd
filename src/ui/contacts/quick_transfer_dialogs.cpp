/*
 * Edits the quick transfer list with two dialogs: one for a single entry, and one that shows all
 * entries and opens the first to add or edit. Both build a QuickTransferList from the settings
 * whenever they need it and keep no copy of the entries. Adding, editing and removing take effect
 * at once, and only the address book check box waits for OK in the list dialog. A row number in
 * the view is also the entry's position in the stored list, so the view must keep the order of
 * Items and be reloaded after each change.
 */
#include "ui/contacts/quick_transfer_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "contacts/quick_transfer_list.h"
#include "foundation/settings_keys.h"
#include "ui/controls/builders.h"
#include "ui/controls/field_helpers.h"
#include "ui/dialogs/field_warning.h"
#include "ui/dialogs/help.h"
#include "ui/window/window_images.h"

namespace telvano {

namespace {

constexpr int kItemHelpContext = 112;
constexpr int kListHelpContext = 113;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The box belongs to `w`; the caller only has to place it in a layout. The object names let the
// dialogs find the buttons by id.
QDialogButtonBox* StandardButtons(QWidget& w) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, &w);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(kIdOk));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(kIdCancel));
  buttons->button(QDialogButtonBox::Help)->setObjectName(ControlName(kIdHelp));
  return buttons;
}

// The list's number column takes the rest of the width, at least 60.
class ItemListView final : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  // The base class goes first so that the column is fitted to the new size. Reload fits it as
  // well, because refilling the list causes no resize by itself.
  void resizeEvent(QResizeEvent* event) override {
    QTreeWidget::resizeEvent(event);
    StretchColumn(this, 1, 60);
  }
};

}  // namespace

// ------------------------------------------------------- Quick Transfer

QuickTransferDialog::QuickTransferDialog(const Settings& settings, int position, std::string presetName,
                                         std::string presetNumber, ContactPrompts prompts)
    : settings_(settings),
      position_(position),
      presetName_(std::move(presetName)),
      presetNumber_(std::move(presetNumber)),
      prompts_(CompletePrompts(std::move(prompts))) {}

void QuickTransferDialog::Template(QWidget& w) {
  using namespace quick_transfer_id;
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  // The limit set here counts UTF-16 units; the byte limit for storage is applied by FieldText in
  // OnOK.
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
  layout->addWidget(StandardButtons(w));
}

bool QuickTransferDialog::Run(QWidget* owner) { return RunModal(*this, owner, Template, "Quick Transfer"); }

void QuickTransferDialog::OnInitDialog() {
  using namespace quick_transfer_id;
  QWidget* w = window();
  SetPrompt(w, kName, "<Type the name of the person here>");
  SetPrompt(w, kNumber, "<Type the dial number here>");
  w->setWindowTitle(position_ < 0 ? "Add Quick Transfer" : "Quick Transfer");
  // The presets count only for a new entry. For an existing position the stored entry is shown,
  // and if there is none the fields stay empty.
  if (position_ < 0) {
    if (!presetName_.empty()) Item<QLineEdit>(kName)->setText(Q(presetName_));
    if (!presetNumber_.empty()) Item<QLineEdit>(kNumber)->setText(Q(presetNumber_));
  } else if (std::optional<QuickTransferItem> item = QuickTransferList(settings_).At(position_)) {
    Item<QLineEdit>(kName)->setText(Q(item->name));
    Item<QLineEdit>(kNumber)->setText(Q(item->number));
  }
  Item(kName)->setFocus();
}

bool QuickTransferDialog::OnOK() {
  using namespace quick_transfer_id;
  QuickTransferItem item;
  item.name = FieldText(Item<QLineEdit>(kName)->text(), kMaxTextLength);
  item.number = FieldText(Item<QLineEdit>(kNumber)->text(), kMaxTextLength);
  // A negative position adds an entry, any other replaces the one there. A missing number is shown
  // at its field, while a duplicate concerns the entry as a whole and gets a message box. Neither
  // changes what was typed.
  switch (QuickTransferList(settings_).Save(position_, item)) {
    case QuickTransferList::SaveResult::kSaved: return true;
    case QuickTransferList::SaveResult::kNumberRequired:
      ShowFieldWarning(window(), kNumber,
                       "Please enter the number of the person you want to add to the quick transfer list.",
                       "Number Required");
      return false;
    case QuickTransferList::SaveResult::kExistingContact:
      prompts_.tell(window(), "Existing Contact", "This contact details already exists in your quick transfer list.",
                    PromptIcon::kError);
      return false;
  }
  return false;
}

void QuickTransferDialog::OnHelp() { OpenManual(kItemHelpContext); }

// -------------------------------------------------- Quick Transfer List

QuickTransferListDialog::QuickTransferListDialog(const Settings& settings, ContactPrompts prompts)
    : settings_(settings), prompts_(CompletePrompts(std::move(prompts))) {}

// Not usable without a dialog object, unlike the entry dialog's template: the view's signals call
// back into this object, which must outlive the view. Run therefore wraps it in a lambda.
void QuickTransferListDialog::Template(QWidget& w) {
  using namespace quick_transfer_list_id;
  auto* layout = new QVBoxLayout(&w);
  auto* view = new ItemListView(&w);
  view->setObjectName(ControlName(kList));
  static const ColumnSpec columns[] = {{"Name", 120, 0}, {"Dial on Number", -1, 0}, {nullptr, 0, 0}};
  BuildColumns(view, columns);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setMinimumSize(300, 160);
  // A tree view stretches its last column by default, which would override the width that
  // StretchColumn gives the number column.
  view->header()->setStretchLastSection(false);
  QObject::connect(view, &QTreeWidget::itemSelectionChanged, view, [this] { UpdateControls(); });
  // A double click is passed on as a click of Edit, so both take the same path.
  QObject::connect(view, &QTreeWidget::itemDoubleClicked, view, [this] { Command(kEdit, kNotifyClicked); });
  layout->addWidget(view, 1);
  auto* row = new QHBoxLayout;
  row->addStretch();
  // The first pair is written out so that the type of the whole list can be deduced from it; the
  // other two follow that type.
  for (auto [id, text] : {std::pair{kAdd, "&Add..."}, {kEdit, "&Edit..."}, {kRemove, "&Remove"}}) {
    auto* b = new QPushButton(text, &w);
    b->setObjectName(ControlName(id));
    // Keeps Enter for the dialog's default button.
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  layout->addLayout(row);
  auto* useBook = new QCheckBox("Use the contact list in my address book as my quick transfer list.", &w);
  useBook->setObjectName(ControlName(kUseAddressBook));
  layout->addWidget(useBook);
  layout->addWidget(StandardButtons(w));
}

bool QuickTransferListDialog::Run(QWidget* owner) {
  return RunModal(*this, owner, [this](QWidget& w) { Template(w); }, "Quick Transfer List");
}

QTreeWidget* QuickTransferListDialog::list() const { return Item<QTreeWidget>(quick_transfer_list_id::kList); }

void QuickTransferListDialog::OnInitDialog() {
  using namespace quick_transfer_list_id;
  window()->setWindowTitle("Quick Transfer List");
  // A phone that never chose shows the address book as its list.
  Item<QCheckBox>(kUseAddressBook)->setChecked(settings_.Read(setting::kUseAddressBook.WithDefault(true)));
  // Must come after the check box is set, because Reload ends in UpdateControls, which reads it.
  // -1 selects nothing.
  Reload(-1);
}

// Rebuilds all rows from the stored list and then selects row `select`, or none when it is
// negative.
void QuickTransferListDialog::Reload(int select) {
  QTreeWidget* view = list();
  view->clear();
  const QIcon icon = WindowImage(kImageOutgoingCall);
  for (const QuickTransferItem& item : QuickTransferList(settings_).Items()) {
    auto* row = new QTreeWidgetItem(view, QStringList{Q(item.name), Q(item.number)});
    row->setIcon(0, icon);
  }
  // After the last of three entries is removed, `select` is 2 with two rows left, so row 1 is
  // taken. When the only entry is removed this gives -1 and nothing is selected.
  if (select >= view->topLevelItemCount()) select = view->topLevelItemCount() - 1;
  if (select >= 0) view->setCurrentItem(view->topLevelItem(select));
  StretchColumn(view, 1, 60);
  // Called directly because a reload that selects nothing need not send a selection signal, and
  // Edit and Remove must still follow.
  UpdateControls();
}

int QuickTransferListDialog::SelectedRow() const {
  QTreeWidget* view = list();
  const QList<QTreeWidgetItem*> rows = view->selectedItems();
  // Goes by the selection, not the current item, since a tree can have a current item that is not
  // selected.
  return rows.isEmpty() ? -1 : view->indexOfTopLevelItem(rows.front());
}

void QuickTransferListDialog::UpdateControls() {
  using namespace quick_transfer_list_id;
  // The view's selection signal also leads here, so this has to cope with being called while there
  // is no window.
  if (!window()) return;
  const bool useBook = Item<QCheckBox>(kUseAddressBook)->isChecked();
  const bool selected = SelectedRow() >= 0;
  // While the address book serves as the list, the own entries stay visible but cannot be changed.
  // Edit and Remove need a selected row besides.
  Item(kList)->setEnabled(!useBook);
  Item(kAdd)->setEnabled(!useBook);
  Item(kEdit)->setEnabled(!useBook && selected);
  Item(kRemove)->setEnabled(!useBook && selected);
}

void QuickTransferListDialog::OnCommand(int id, int code) {
  using namespace quick_transfer_list_id;
  // The check box is tested again here so that a command not sent by one of the disabled buttons
  // is ignored too.
  if (code != kNotifyClicked || Item<QCheckBox>(kUseAddressBook)->isChecked()) return;
  const int row = SelectedRow();
  switch (id) {
    case kAdd: {
      QuickTransferDialog dialog(settings_, -1, {}, {}, prompts_);
      // The entry dialog is modal, and this window may be gone when it returns, so window() is
      // tested before the view is touched. The last row is then selected: with four entries after
      // adding, that is row 3.
      if (dialog.Run(window()) && window()) Reload(static_cast<int>(QuickTransferList(settings_).Items().size()) - 1);
      break;
    }
    case kEdit:
      if (row >= 0) {
        // The same prompts are handed on, so a caller's replacements also answer for the entry
        // dialog.
        QuickTransferDialog dialog(settings_, row, {}, {}, prompts_);
        if (dialog.Run(window()) && window()) Reload(row);
      }
      break;
    case kRemove:
      if (row >= 0) {
        QuickTransferList(settings_).Remove(row);
        // Reloading with the same row selects the entry that moved up into the gap, or the new
        // last one.
        Reload(row);
      }
      break;
    default: break;
  }
}

bool QuickTransferListDialog::OnOK() {
  // Cancel does not come through here, so the earlier choice stays stored, whereas entries already
  // added, edited or removed are not taken back.
  settings_.Write(setting::kUseAddressBook, Item<QCheckBox>(quick_transfer_list_id::kUseAddressBook)->isChecked());
  return true;
}

void QuickTransferListDialog::OnHelp() { OpenManual(kListHelpContext); }

}  // namespace telvano
