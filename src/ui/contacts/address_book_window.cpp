#include "ui/contacts/address_book_window.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "contacts/auto_intercom_list.h"
#include "contacts/contact_marks.h"
#include "contacts/quick_transfer_list.h"
#include "foundation/settings_keys.h"
#include "ui/contacts/contact_dialog.h"
#include "ui/controls/builders.h"
#include "ui/controls/key_capture.h"
#include "ui/dialogs/help.h"
#include "ui/mail/invitations.h"
#include "ui/window/window_images.h"

namespace telvano {

namespace {

using namespace address_book_id;

constexpr int kHelpContext = 110;
constexpr int kPositionRole = Qt::UserRole;
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kMinimumWidth = 200;
constexpr int kMinimumHeight = 120;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Rows compare by the text of the sort column, ignoring case.
class ContactItem final : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
  }
};

// The phone column takes the width the others leave, at least 30 pixels.
class ContactListView final : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTreeWidget::resizeEvent(event);
    StretchColumn(this, kColumnPhone, 30);
  }
};

// Hands the window's key presses to its accelerators.
class KeyForwarder final : public QObject {
 public:
  KeyForwarder(QObject* parent, std::function<bool(uint32_t)> onKey) : QObject(parent), onKey_(std::move(onKey)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat()) return false;
    return onKey_(KeyCodeFromEvent(*key));
  }

 private:
  std::function<bool(uint32_t)> onKey_;
};

const ColumnSpec kColumns[] = {
    {"Name", 120, 0},
    {"Phone Number / Sip Address", -1, 0},
    {"Email Address", 100, 0},
    {"Intercom", 60, 2},
    {"Quick Transfer", 100, 2},
    {nullptr, 0, 0},
};

}  // namespace

AddressBookWindow::AddressBookWindow(const Settings& settings, std::string contactsPath, AddressBookHost host,
                                     ContactPrompts prompts)
    : settings_(settings),
      book_(std::move(contactsPath)),
      host_(std::move(host)),
      prompts_(CompletePrompts(std::move(prompts))) {}

void AddressBookWindow::Open(QWidget* owner) {
  if (!window()) {
    CreateModeless(*this, owner, [this](QWidget& w) { Build(w); }, QStringLiteral("Address Book"));
    if (settings_.Read(setting::kAddressDialogMaximized))
      window()->showMaximized();
    else
      window()->show();
  } else if (window()->isMinimized()) {
    // Back to how it was before it was minimised (maximised or not).
    window()->setWindowState(window()->windowState() & ~Qt::WindowMinimized);
    window()->show();
  }
  window()->raise();
  window()->activateWindow();
}

QTreeWidget* AddressBookWindow::list() const { return Item<QTreeWidget>(kList); }

void AddressBookWindow::Build(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QMenuBar(&w);
  bar->setObjectName("menuBar");
  bar->setNativeMenuBar(false);
  menu_ = bar->addMenu("&Contact");
  menu_->setObjectName("contactMenu");
  auto add = [this](int id, const char* text) {
    QAction* a = menu_->addAction(QString::fromUtf8(text));
    a->setObjectName(ControlName(id));
    QObject::connect(a, &QAction::triggered, menu_, [this, id] { Command(id, kNotifyClicked); });
    return a;
  };
  add(kNew, "&New...");
  add(kEdit, "&Edit...");
  add(kDelete, "&Delete...");
  menu_->addSeparator();
  add(kDial, "&Dial");
  add(kTransfer, "&Transfer Call");
  add(kSendMail, "&Send Mail...");
  add(kEmailSettings, "E&mail Settings...");
  menu_->addSeparator();
  add(kIntercomButton, "Enable In&tercom Button")->setCheckable(true);
  add(kQuickTransfer, "Add To Quick Transfer List")->setCheckable(true);
  menu_->addSeparator();
  add(kInvite, "&Invite Friends...");
  add(kHelp, "Help");
  menu_->addSeparator();
  add(kClose, "Close");
  layout->setMenuBar(bar);

  auto* tools = new GradientToolBar(&w);
  tools->setObjectName(ControlName(kToolBar));
  const ToolButtonSpec buttons[] = {
      {kNew, 6, "New", "Add new contact (Ctrl+N)", kToolButton},
      {kEdit, 10, "Edit", "Edit contact details (Ctrl+E)", kToolButton},
      {kDelete, 5, "Delete", "Delete the selected contact (Ctrl+Del)", kToolButton},
      {0, 0, nullptr, nullptr, kToolSeparator},
      {kSendMail, 8, "Email", "Send email to the selected contact", kToolButton},
      {kDial, 6, "Dial", "Call the selected contact", kToolButton},
  };
  BuildToolBar(tools, buttons, [this](int id) { Command(id, kNotifyClicked); });
  for (QAction* a : tools->actions()) {
    if (a->objectName() == ControlName(kDial)) a->setIcon(WindowImage(kImageDial, 22));
    if (a->objectName() == ControlName(kNew)) a->setIcon(WindowImage(kImageContact, 22));
  }
  layout->addWidget(tools);

  auto* view = new ContactListView(&w);
  view->setObjectName(ControlName(kList));
  BuildColumns(view, kColumns);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setToolTip("Contact list");
  view->setIconSize(QSize(16, 16));
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  view->header()->setSectionsClickable(true);
  view->header()->setSortIndicatorShown(true);
  view->header()->setStretchLastSection(false);
  QObject::connect(view, &QTreeWidget::itemSelectionChanged, view, [this] { UpdateControls(); });
  QObject::connect(view, &QTreeWidget::itemDoubleClicked, view, [this] { Command(kEdit, kNotifyClicked); });
  QObject::connect(view, &QWidget::customContextMenuRequested, view, [this, view](const QPoint& at) {
    UpdateControls();
    menu_->popup(view->viewport()->mapToGlobal(at));
  });
  QObject::connect(view->header(), &QHeaderView::sectionClicked, view, [this](int column) { SortBy(column); });
  layout->addWidget(view, 1);

  auto* status = new QLabel(" Telvano 2.02", &w);
  status->setObjectName(ControlName(kStatusBar));
  status->setFrameShape(QFrame::StyledPanel);
  status->setFrameShadow(QFrame::Sunken);
  layout->addWidget(status);

  auto* keys = new KeyForwarder(&w, [this](uint32_t code) { return OnKeyDown(code); });
  w.installEventFilter(keys);
  view->installEventFilter(keys);
}

void AddressBookWindow::OnInitDialog() {
  window()->setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
  window()->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->setSizeGripEnabled(true);
  RestorePlacement();
  ReloadList(0);
}

void AddressBookWindow::RestorePlacement() {
  QWidget* w = window();
  const int width = std::max(settings_.Read(setting::kAddressDialogWidth), kMinimumWidth);
  const int height = std::max(settings_.Read(setting::kAddressDialogHeight), kMinimumHeight);
  int x = settings_.Read(setting::kAddressDialogX);
  int y = settings_.Read(setting::kAddressDialogY);
  // A placement off every screen is pulled back onto the desktop.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableVirtualGeometry();
    x = std::clamp(x, desk.left(), std::max(desk.left(), desk.right() + 1 - std::min(width, desk.width())));
    y = std::clamp(y, desk.top(), std::max(desk.top(), desk.bottom() + 1 - std::min(height, desk.height())));
  }
  w->resize(width, height);
  w->move(x, y);
}

void AddressBookWindow::SavePlacement() {
  QWidget* w = window();
  if (!w) return;
  const bool maximized = w->isMaximized();
  const QRect normal = maximized ? w->normalGeometry() : QRect(w->pos(), w->size());
  settings_.Write(setting::kAddressDialogMaximized, maximized);
  settings_.Write(setting::kAddressDialogX, normal.x());
  settings_.Write(setting::kAddressDialogY, normal.y());
  settings_.Write(setting::kAddressDialogWidth, normal.width());
  settings_.Write(setting::kAddressDialogHeight, normal.height());
}

bool AddressBookWindow::OnCancel() {
  SavePlacement();
  return true;
}

void AddressBookWindow::OnHelp() { OpenManual(kHelpContext); }

void AddressBookWindow::ReloadList(int select) {
  QTreeWidget* view = list();
  if (!view) return;
  const std::vector<ContactRecord> contacts = book_.Contacts();
  const std::vector<ContactMarks> marks = MarkContacts(settings_, contacts);
  const QIcon icon = WindowImage(kImageContact);

  view->setUpdatesEnabled(false);
  view->clear();
  QTreeWidgetItem* selected = nullptr;
  QList<QTreeWidgetItem*> rows;
  for (size_t k = 0; k < contacts.size(); ++k) {
    const ContactRecord& c = contacts[k];
    auto* row = new ContactItem;
    row->setText(kColumnName, Q(c.name));
    row->setText(kColumnPhone, Q(c.phone));
    row->setText(kColumnEmail, Q(c.email));
    const bool isIntercom = marks[k].intercom;
    const bool isQuick = marks[k].quickTransfer;
    row->setText(kColumnIntercom, isIntercom ? "Y" : "");
    row->setText(kColumnQuickTransfer, isQuick ? "Y" : "");
    row->setTextAlignment(kColumnIntercom, Qt::AlignCenter);
    row->setTextAlignment(kColumnQuickTransfer, Qt::AlignCenter);
    row->setIcon(kColumnName, icon);
    row->setData(0, kPositionRole, c.position);
    row->setData(0, kIdRole, c.id);
    if (c.position == select) selected = row;
    rows.append(row);
  }
  view->addTopLevelItems(rows);
  ApplySort();
  if (selected) {
    view->setCurrentItem(selected);
    selected->setSelected(true);
    view->scrollToItem(selected);
  }
  StretchColumn(view, kColumnPhone, 30);
  view->setUpdatesEnabled(true);
  UpdateControls();
}

void AddressBookWindow::ApplySort() {
  QTreeWidget* view = list();
  const Qt::SortOrder order = ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder;
  view->sortItems(sortColumn_, order);
  view->header()->setSortIndicator(sortColumn_, order);
}

void AddressBookWindow::SortBy(int column) {
  if (column < 0 || column > kColumnQuickTransfer) return;
  if (column == sortColumn_) ascending_ = !ascending_;
  sortColumn_ = column;
  if (window()) ApplySort();
}

int AddressBookWindow::selectedPosition() const {
  QTreeWidget* view = list();
  if (!view) return -1;
  const QList<QTreeWidgetItem*> rows = view->selectedItems();
  return rows.isEmpty() ? -1 : rows.front()->data(0, kPositionRole).toInt();
}

bool AddressBookWindow::Selected(ContactRecord& contact) const {
  QTreeWidget* view = list();
  if (!view || view->selectedItems().isEmpty()) return false;
  const QTreeWidgetItem* row = view->selectedItems().front();
  contact.position = row->data(0, kPositionRole).toInt();
  contact.id = row->data(0, kIdRole).toInt();
  contact.name = row->text(kColumnName).toStdString();
  contact.phone = row->text(kColumnPhone).toStdString();
  contact.email = row->text(kColumnEmail).toStdString();
  return true;
}

void AddressBookWindow::UpdateControls() {
  if (!window() || !menu_) return;
  ContactRecord contact;
  const bool any = Selected(contact);
  const bool canTransfer = any && host_.transfer && (!host_.canTransfer || host_.canTransfer());
  auto enable = [&](int id, bool on) {
    for (QAction* a : window()->findChildren<QAction*>(ControlName(id))) a->setEnabled(on);
  };
  for (int id : {kEdit, kDelete, kDial, kIntercomButton, kQuickTransfer}) enable(id, any);
  enable(kTransfer, canTransfer);
  enable(kSendMail, any && host_.sendMail);
  enable(kEmailSettings, any && host_.emailSettings);
  enable(kInvite, static_cast<bool>(host_.openWebPage));
  bool intercomChecked = false, quickChecked = false;
  if (any) {
    intercomChecked = AutoIntercomList(settings_).HasName(contact.name);
    quickChecked = QuickTransferList(settings_).Contains(contact.phone, contact.name);
  }
  for (QAction* a : window()->findChildren<QAction*>(ControlName(kIntercomButton))) a->setChecked(intercomChecked);
  for (QAction* a : window()->findChildren<QAction*>(ControlName(kQuickTransfer))) a->setChecked(quickChecked);
}

bool AddressBookWindow::OnKeyDown(uint32_t code) {
  int command = 0;
  switch (code) {
    case kKeyCtrl | 'N': command = kNew; break;
    case kKeyCtrl | 'E': command = kEdit; break;
    case kKeyCtrl | 0x2E: command = kDelete; break;  // Ctrl+Delete
    default: return false;
  }
  Command(command, kNotifyClicked);
  return true;
}

void AddressBookWindow::OnCommand(int id, int) {
  ContactRecord contact;
  const bool any = Selected(contact);
  switch (id) {
    case kNew: {
      ContactDialog dialog(book_, -1, {}, prompts_);
      if (dialog.Run(window()) && window()) ReloadList(book_.Count() - 1);
      break;
    }
    case kEdit:
      if (any) EditSelected();
      break;
    case kDelete:
      if (any) DeleteSelected();
      break;
    case kDial:
      if (any && host_.dial) host_.dial(contact.phone);
      break;
    case kTransfer:
      if (any && host_.transfer && (!host_.canTransfer || host_.canTransfer())) host_.transfer(contact.phone);
      break;
    case kIntercomButton:
      if (any) ToggleIntercom();
      break;
    case kQuickTransfer:
      if (any) ToggleQuickTransfer();
      break;
    case kSendMail:
      if (!any || !host_.sendMail) break;
      if (contact.email.empty()) {
        prompts_.tell(window(), "Error", kInvalidContactEmail, PromptIcon::kError);
      } else {
        host_.sendMail(window(), contact.email);
      }
      break;
    case kEmailSettings:
      if (any && host_.emailSettings) host_.emailSettings(window());
      break;
    case kInvite:
      if (host_.openWebPage) host_.openWebPage(kInviteFriendsPage);
      break;
    case kHelp: OnHelp(); break;
    case kClose: Command(kIdCancel, kNotifyClicked); break;
    default: break;
  }
}

bool AddressBookWindow::SelectionInFile() {
  ContactRecord shown;
  if (!Selected(shown)) return false;
  const ContactsDocument doc = book_.Read();
  if (doc.NameOf(shown.position) == shown.name && doc.PhoneOf(shown.position) == shown.phone &&
      doc.EmailOf(shown.position) == shown.email)
    return true;
  // The file changed underneath the list: show it as it is now rather
  // than edit or delete whatever took the row's place.
  ReloadList(-1);
  return false;
}

void AddressBookWindow::EditSelected() {
  if (!SelectionInFile()) return;
  const int position = selectedPosition();
  ContactDialog dialog(book_, position, {}, prompts_);
  if (dialog.Run(window()) && window()) ReloadList(position);
}

void AddressBookWindow::DeleteSelected() {
  const int position = selectedPosition();
  if (!prompts_.confirm(window(), "Confirm Delete", "Are you sure you want to delete the selected contact?")) return;
  if (!window() || !SelectionInFile()) return;
  const int oldCount = list()->topLevelItemCount();
  book_.Remove(position);
  ReloadList(position < oldCount - 2 ? position : 0);
}

void AddressBookWindow::ToggleIntercom() {
  ContactRecord contact;
  if (!Selected(contact)) return;
  const bool on = AutoIntercomList(settings_).Toggle(contact.name, contact.phone);
  list()->selectedItems().front()->setText(kColumnIntercom, on ? "Y" : "");
  if (host_.intercomChanged) host_.intercomChanged();
}

void AddressBookWindow::ToggleQuickTransfer() {
  ContactRecord contact;
  if (!Selected(contact)) return;
  QuickTransferList(settings_).Toggle(contact.name, contact.phone);
  const bool shown = MarkContacts(settings_, {contact}).front().quickTransfer;
  list()->selectedItems().front()->setText(kColumnQuickTransfer, shown ? "Y" : "");
}

}  // namespace telvano
