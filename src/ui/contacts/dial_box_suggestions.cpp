/*
 * Offers matching contacts in a list below the dial box. OnTyped looks the text up in completion_,
 * a snapshot of the address book that Reload replaces, then fills and places the list. The event
 * filter turns Down and Up into Move, which previews an entry in the box, while a click hides the
 * list and hands the entry to choose_.
 */
#include "ui/contacts/dial_box_suggestions.h"

#include <algorithm>

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include "contacts/address_book.h"
#include "contacts/contact_completion.h"
#include "ui/window/window_images.h"

namespace telvano {

namespace {
QString EntryText(const ContactRecord& c) {
  return QString::fromStdString(std::string(c.name).append(" <").append(c.phone).append(">"));
}
}  // namespace

// The dial box must be editable, since its line edit is used without a test for null.
DialBoxSuggestions::DialBoxSuggestions(QComboBox* dialBox, std::string contactsPath, std::function<bool()> enabled,
                                       std::function<void(const QString&)> choose)
    : QObject(dialBox),
      dialBox_(dialBox),
      contactsPath_(std::move(contactsPath)),
      enabled_(std::move(enabled)),
      choose_(std::move(choose)) {
  // A child of the window, raised over the controls below the box; it
  // never has the focus, so typing stays in the box.
  list_ = new QListWidget(dialBox->window());
  list_->setObjectName("dialBoxSuggestions");
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setIconSize(QSize(16, 16));
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->hide();
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // The text is copied before choose_ runs, because the callback may lead to the list being
    // changed.
    const QString text = item->text();
    Close();
    choose_(text);
  });
  QLineEdit* edit = dialBox_->lineEdit();
  // textEdited comes only from the user's typing, so a text set by Move or the owner starts no new
  // search. textChanged comes for both, which lets clearing the box from code close the list too.
  connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) { OnTyped(text); });
  connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!previewing_ && text.isEmpty()) Close();
  });
  edit->installEventFilter(this);
  dialBox_->installEventFilter(this);
}

// Defined here because unique_ptr needs the complete ContactCompletion to delete it, and the
// header only declares that class.
DialBoxSuggestions::~DialBoxSuggestions() = default;

void DialBoxSuggestions::Reload() {
  completion_ = std::make_unique<ContactCompletion>(AddressBook(contactsPath_).Contacts());
}

bool DialBoxSuggestions::isOpen() const { return list_->isVisible(); }

void DialBoxSuggestions::Close() { list_->hide(); }

void DialBoxSuggestions::OnTyped(const QString& text) {
  if (!enabled_() || text.isEmpty()) {
    Close();
    return;
  }
  if (!completion_) Reload();
  const std::vector<const ContactRecord*> matches = completion_->Matches(text.toStdString(), kMaxDialBoxSuggestions);
  if (matches.empty()) {
    Close();
    return;
  }
  // Clearing also resets the current row to -1, from where Down goes to the first entry and Up to
  // the last.
  list_->clear();
  const QIcon icon = WindowImage(kImageContact);
  for (const ContactRecord* c : matches) list_->addItem(new QListWidgetItem(icon, EntryText(*c)));
  // The list is a child of the window, not of the box, so the position is converted to window
  // coordinates.
  const QPoint below = dialBox_->mapTo(dialBox_->window(), QPoint(0, dialBox_->height()));
  const int rowHeight = std::max(list_->sizeHintForRow(0), 16);
  // The scroll bars are off, so the height must hold every row: 8 rows of 20 pixels with a frame
  // of 1 give 162.
  list_->setGeometry(below.x(), below.y(), dialBox_->width(), rowHeight * list_->count() + 2 * list_->frameWidth());
  list_->show();
  list_->raise();
}

void DialBoxSuggestions::Move(int step) {
  const int count = list_->count();
  if (count == 0) return;
  int row = list_->currentRow() + step;
  // Wraps at both ends. With three entries, Down from row 2 gives 3 % 3 = 0, and Up from row 0
  // gives -1 and so row 2.
  row = row < 0 ? count - 1 : row % count;
  list_->setCurrentRow(row);
  previewing_ = true;
  dialBox_->lineEdit()->setText(list_->item(row)->text());
  previewing_ = false;
}

bool DialBoxSuggestions::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn:
      if (watched == dialBox_->lineEdit() && enabled_()) Reload();
      break;
    case QEvent::FocusOut:
    case QEvent::Hide:
    case QEvent::EnabledChange:
      Close();
      break;
    case QEvent::KeyPress:
      if (isOpen()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
          Move(key == Qt::Key_Down ? 1 : -1);
          // The key is consumed, as the combo box would otherwise step through its own entries.
          return true;
        }
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace telvano
