#include "ui/dialogs/dialog_base.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/controls/buttons.h"
#include "ui/controls/level_slider.h"
#include "ui/controls/pictures.h"

namespace telvano {

QString ControlName(int id) { return QString::number(id); }

QWidget* FindControl(const QWidget* window, int id) {
  if (!window) return nullptr;
  return window->findChild<QWidget*>(ControlName(id));
}

// The two-way link between a dialog object and its window.
class DialogWindowLink {
 public:
  static void Bind(DialogBase& dialog, QWidget* window, bool modal) {
    dialog.window_ = window;
    dialog.modal_ = modal;
  }
  static bool IsCurrent(const DialogBase* dialog, const QWidget* window) {
    return dialog && dialog->window_ == window;
  }
  static void Clear(DialogBase& dialog) { dialog.window_ = nullptr; }
  // What the window's destruction does: OnDestroy, then the link goes.
  static void WindowGone(DialogBase* dialog, const QWidget* window) {
    if (!IsCurrent(dialog, window)) return;
    dialog->OnDestroy();
    dialog->window_ = nullptr;
  }
};

namespace {

// Connects every control with a numeric id to the dialog's commands.
void WireControls(QWidget* window, DialogBase* dialog) {
  for (QWidget* control : window->findChildren<QWidget*>()) {
    bool ok = false;
    int id = control->objectName().toInt(&ok);
    if (!ok) continue;
    auto send = [dialog, id](int code) { dialog->Command(id, code); };
    if (auto* skinned = qobject_cast<SkinnedButton*>(control)) {
      QObject::connect(skinned, &QAbstractButton::clicked, window, [send] { send(kNotifyClicked); });
      QObject::connect(skinned, &SkinnedButton::notify, window, send);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      QObject::connect(button, &QAbstractButton::clicked, window, [send] { send(kNotifyClicked); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      if (qobject_cast<QComboBox*>(edit->parentWidget())) continue;
      QObject::connect(edit, &QLineEdit::textChanged, window, [send] { send(kNotifyChange); });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
      QObject::connect(combo, &QComboBox::activated, window, [send] { send(kNotifySelChange); });
      QObject::connect(combo, &QComboBox::editTextChanged, window, [send] { send(kNotifyEditChange); });
    } else if (auto* slider = qobject_cast<LevelSlider*>(control)) {
      QObject::connect(slider, &LevelSlider::valueEdited, window, [send] { send(kNotifyChange); });
    }
  }
}

class DialogWindow final : public QDialog {
 public:
  DialogWindow(QWidget* owner, DialogBase* dialog) : QDialog(owner), dialog_(dialog) {
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] {
      if (DialogWindowLink::IsCurrent(dialog_, this)) dialog_->OnHelp();
    });
  }
  ~DialogWindow() override { Detach(); }
  void Detach() {
    DialogWindowLink::WindowGone(dialog_, this);
    dialog_ = nullptr;
  }
  // Enter on the default button and Escape or the close box arrive as
  // the OK and Cancel commands.
  void accept() override {
    if (DialogWindowLink::IsCurrent(dialog_, this)) dialog_->Command(kIdOk, kNotifyClicked);
  }
  void reject() override {
    if (DialogWindowLink::IsCurrent(dialog_, this)) dialog_->Command(kIdCancel, kNotifyClicked);
  }

 protected:
  bool event(QEvent* event) override {
    if (DialogWindowLink::IsCurrent(dialog_, this) && dialog_->DialogEvent(event)) return true;
    return QDialog::event(event);
  }

 private:
  DialogBase* dialog_;
};

class PageWindow final : public QWidget {
 public:
  PageWindow(QWidget* parent, DialogBase* dialog) : QWidget(parent), dialog_(dialog) {}
  ~PageWindow() override { DialogWindowLink::WindowGone(dialog_, this); }

 protected:
  bool event(QEvent* event) override {
    if (DialogWindowLink::IsCurrent(dialog_, this) && dialog_->DialogEvent(event)) return true;
    return QWidget::event(event);
  }

 private:
  DialogBase* dialog_;
};

// What WM_INITDIALOG does: link, OnInitDialog, UpdateControls.
void InitDialog(DialogBase& dialog, QWidget* window, bool modal, const DialogTemplate& tmpl) {
  if (tmpl) tmpl(*window);
  WireControls(window, &dialog);
  DialogWindowLink::Bind(dialog, window, modal);
  dialog.OnInitDialog();
  if (DialogWindowLink::IsCurrent(&dialog, window)) dialog.UpdateControls();
}

DialogWindow* MakeDialogWindow(DialogBase& dialog, QWidget* owner, const QString& title) {
  auto* window = new DialogWindow(owner, &dialog);
  window->setWindowTitle(title);
  window->setWindowIcon(LoadIcon(1));
  return window;
}

}  // namespace

DialogBase::~DialogBase() {
  if (!window_) return;
  // The object goes first: cut the link so the window's destruction does
  // not call back into a half-destroyed object.
  QWidget* window = window_;
  window_ = nullptr;
  if (auto* dialogWindow = dynamic_cast<DialogWindow*>(window)) dialogWindow->Detach();
  delete window;
}

void DialogBase::EndDialog(int result) {
  QWidget* window = window_;
  if (!window) return;
  OnDestroy();
  window_ = nullptr;
  // The window may outlive this object now (a modeless window is deleted
  // later); it must not reach back.
  if (auto* dialogWindow = dynamic_cast<DialogWindow*>(window)) dialogWindow->Detach();
  if (auto* dialog = qobject_cast<QDialog*>(window)) {
    dialog->done(result);
    if (!modal_) dialog->deleteLater();
  }
}

void DialogBase::Command(int id, int code) {
  if (!window_) return;
  if (id == kIdHelp) {
    OnHelp();
  } else if (id == kIdOk) {
    if (OnOK()) EndDialog(1);
  } else if (id == kIdCancel) {
    if (OnCancel()) EndDialog(2);
  } else {
    OnCommand(id, code);
    if (window_) UpdateControls();
  }
}

bool RunModal(DialogBase& dialog, QWidget* owner, const DialogTemplate& tmpl, const QString& title) {
  if (dialog.window()) return false;
  QPointer<DialogWindow> window = MakeDialogWindow(dialog, owner, title);
  InitDialog(dialog, window, true, tmpl);
  int result = 0;
  if (DialogWindowLink::IsCurrent(&dialog, window)) {
    window->exec();
    result = window ? window->result() : 0;
  } else if (window) {
    // Ended from OnInitDialog already.
    result = window->result();
  }
  delete window.data();
  return result == 1;
}

QDialog* CreateModeless(DialogBase& dialog, QWidget* owner, const DialogTemplate& tmpl, const QString& title) {
  if (dialog.window()) return qobject_cast<QDialog*>(dialog.window());
  DialogWindow* window = MakeDialogWindow(dialog, owner, title);
  InitDialog(dialog, window, false, tmpl);
  return window;
}

// ---- Property pages ------------------------------------------------------

void PropertyPage::Command(int id, int code) {
  if (id == kIdOk || id == kIdCancel) return;
  DialogBase::Command(id, code);
}

PropertySheet::PropertySheet(std::vector<PropertyPage*> pages, QWidget* owner, const QString& caption, int startPage)
    : QDialog(owner), pages_(std::move(pages)) {
  setWindowTitle(caption);
  setWindowIcon(LoadIcon(1));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  for (PropertyPage* page : pages_) tabs_->addTab(new QWidget, page->caption());
  layout->addWidget(tabs_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName("sheetOk");
  ok->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("sheetCancel");
  auto* help = new QPushButton(tr("Help"), this);
  help->setObjectName("sheetHelp");
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { Apply(); });
  connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  auto helpAction = [this] {
    int index = currentIndex();
    if (index >= 0 && pages_[index]->window()) pages_[index]->OnHelp();
  };
  connect(help, &QPushButton::clicked, this, helpAction);
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, helpAction);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { Activate(index); });
  SwitchTo(startPage);
  Activate(currentIndex());
}

PropertySheet::~PropertySheet() {
  for (PropertyPage* page : pages_) delete page->window();
}

int PropertySheet::currentIndex() const { return tabs_->currentIndex(); }

void PropertySheet::SwitchTo(int index) {
  if (index >= 0 && index < static_cast<int>(pages_.size())) tabs_->setCurrentIndex(index);
}

void PropertySheet::Activate(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  PropertyPage* page = pages_[index];
  if (!page->window()) {
    QWidget* holder = tabs_->widget(index);
    auto* layout = holder->layout() ? holder->layout() : new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* window = new PageWindow(holder, page);
    layout->addWidget(window);
    InitDialog(*page, window, false, page->pageTemplate());
    // At once, not when the loop next runs: the page is what the sheet shows now.
    if (page->window()) window->show();
  }
  if (page->window()) page->OnSetActive();
}

bool PropertySheet::Apply() {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (!pages_[i]->window()) continue;
    if (!pages_[i]->OnOK()) {
      // Invalid: stay open on that page.
      SwitchTo(static_cast<int>(i));
      return false;
    }
  }
  done(1);
  return true;
}

void PropertySheet::Cancel() {
  int index = currentIndex();
  if (index >= 0 && pages_[index]->window() && !pages_[index]->OnCancel()) return;
  done(2);
}

bool RunPropertySheet(std::vector<PropertyPage*> pages, QWidget* owner, const QString& caption, int startPage) {
  PropertySheet sheet(std::move(pages), owner, caption, startPage);
  return sheet.exec() == 1;
}

// ---- Wizard --------------------------------------------------------------

void WizardPage::Command(int id, int code) {
  if (id == kIdOk || id == kIdCancel) return;
  DialogBase::Command(id, code);
}

void WizardPage::SetWizardButtons(int buttons) {
  wizardButtons_ = buttons;
  if (sheet_ && sheet_->currentIndex() >= 0) sheet_->ApplyButtons(buttons);
}

WizardSheet::WizardSheet(std::vector<WizardPage*> pages, QWidget* owner) : QDialog(owner), pages_(std::move(pages)) {
  setWindowIcon(LoadIcon(1));
  setWindowTitle(owner ? owner->windowTitle() : QString());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  // The header: title and sub-title on the window background.
  auto* header = new QWidget(this);
  auto* headerLayout = new QVBoxLayout(header);
  headerLayout->setContentsMargins(16, 10, 16, 10);
  title_ = new QLabel(header);
  title_->setObjectName("wizardTitle");
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  subTitle_ = new QLabel(header);
  subTitle_->setObjectName("wizardSubTitle");
  subTitle_->setIndent(16);
  subTitle_->setWordWrap(true);
  headerLayout->addWidget(title_);
  headerLayout->addWidget(subTitle_);
  layout->addWidget(header);
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  layout->addWidget(rule);
  stack_ = new QStackedWidget(this);
  auto* pageArea = new QVBoxLayout;
  pageArea->setContentsMargins(16, 8, 16, 8);
  pageArea->addWidget(stack_, 1);
  layout->addLayout(pageArea, 1);
  auto* rule2 = new QFrame(this);
  rule2->setFrameShape(QFrame::HLine);
  rule2->setFrameShadow(QFrame::Sunken);
  layout->addWidget(rule2);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 0);
  buttons->addStretch();
  back_ = new QPushButton(tr("< &Back"), this);
  back_->setObjectName("wizardBack");
  next_ = new QPushButton(tr("&Next >"), this);
  next_->setObjectName("wizardNext");
  finish_ = new QPushButton(tr("Finish"), this);
  finish_->setObjectName("wizardFinish");
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName("wizardCancel");
  for (QPushButton* b : {back_, next_, finish_, cancel_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  connect(back_, &QPushButton::clicked, this, &WizardSheet::Back);
  connect(next_, &QPushButton::clicked, this, &WizardSheet::Next);
  connect(finish_, &QPushButton::clicked, this, &WizardSheet::Finish);
  connect(cancel_, &QPushButton::clicked, this, &WizardSheet::Cancel);
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, [this] {
    if (current_ >= 0 && pages_[current_]->window()) pages_[current_]->OnHelp();
  });

  for (WizardPage* page : pages_) {
    page->sheet_ = this;
    stack_->addWidget(new QWidget);
  }
  if (!pages_.empty()) {
    pages_.front()->wizardButtons_ = kWizardNext;
    pages_.back()->wizardButtons_ = pages_.size() == 1 ? kWizardFinish : kWizardBack | kWizardFinish;
    Activate(0);
  }
}

WizardSheet::~WizardSheet() {
  for (WizardPage* page : pages_) {
    delete page->window();
    page->sheet_ = nullptr;
  }
}

void WizardSheet::ApplyButtons(int buttons) {
  back_->setEnabled(buttons & kWizardBack);
  bool finish = buttons & kWizardFinish;
  next_->setVisible(!finish);
  next_->setEnabled(!finish && (buttons & kWizardNext));
  finish_->setVisible(finish);
  finish_->setEnabled(finish);
  QPushButton* target = finish ? finish_ : next_;
  if (target->isEnabled()) target->setDefault(true);
}

void WizardSheet::Activate(int index) {
  WizardPage* page = pages_[index];
  current_ = index;
  stack_->setCurrentIndex(index);
  if (!page->window()) {
    QWidget* holder = stack_->widget(index);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* window = new PageWindow(holder, page);
    layout->addWidget(window);
    InitDialog(*page, window, false, page->pageTemplate());
    // At once, not when the loop next runs: the page is what the sheet shows now.
    if (page->window()) window->show();
  }
  title_->setText(page->headerTitle());
  subTitle_->setText(page->headerSubTitle());
  // Set-active: the page's buttons go to the sheet, then the page hears of it.
  ApplyButtons(page->wizardButtons());
  page->OnSetActive();
  if (page->window()) page->UpdateControls();
}

void WizardSheet::Back() {
  if (current_ <= 0 || !back_->isEnabled()) return;
  pages_[current_]->OnKillActive();
  Activate(current_ - 1);
}

void WizardSheet::Next() {
  if (current_ < 0 || !next_->isEnabled() || next_->isHidden()) return;
  if (!pages_[current_]->OnOK()) return;
  if (current_ + 1 >= static_cast<int>(pages_.size())) return;
  pages_[current_]->OnKillActive();
  Activate(current_ + 1);
}

void WizardSheet::Finish() {
  if (current_ < 0 || !finish_->isEnabled() || finish_->isHidden()) return;
  if (!pages_[current_]->OnOK()) return;
  pages_[current_]->OnKillActive();
  finished_ = true;
  done(1);
}

void WizardSheet::Cancel() {
  if (current_ >= 0 && !pages_[current_]->OnCancel()) return;
  done(0);
}

bool RunWizard(std::vector<WizardPage*> pages, QWidget* owner) {
  WizardSheet sheet(std::move(pages), owner);
  sheet.exec();
  return sheet.finished();
}

}  // namespace telvano
