#pragma once
// The base of every dialog, property page and wizard page. A dialog object
// is bound to a template (a function that builds the controls into the
// window) and lives at least as long as its window; the window pointer in
// the object is the only link and is cleared when the window goes, so late
// events for a destroyed window reach no object.
//
// Controls are known by their numeric ids: a control's object name is its
// id in decimal (ControlName). The framework connects the controls it finds
// to Command(id, notification code) the way a dialog receives commands.
// All of it runs on the GUI thread.

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace telvano {

// Command ids of the standard buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdHelp = 9;

// Notification codes that arrive with a command.
inline constexpr int kNotifyClicked = 0;     // button click
inline constexpr int kNotifySelChange = 1;   // combo box selection by the user
inline constexpr int kNotifyEditChange = 5;  // combo box text typed
inline constexpr int kNotifyDropDown = 7;    // combo box list about to open
inline constexpr int kNotifyPressed = 0x10;  // push-and-hold button went down
inline constexpr int kNotifyReleased = 0x11; // ... and up
inline constexpr int kNotifyArrow = 0x12;    // split button's arrow part
inline constexpr int kNotifyChange = 0x300;  // edit text or slider value changed

QString ControlName(int id);
// The control with id `id` anywhere below `window`, or null.
QWidget* FindControl(const QWidget* window, int id);
template <class T>
T* FindControl(const QWidget* window, int id) {
  return qobject_cast<T*>(FindControl(window, id));
}

// Builds the controls of a dialog or page into `window` (widgets named
// with ControlName, usually with a layout).
using DialogTemplate = std::function<void(QWidget& window)>;

class DialogBase {
 public:
  DialogBase() = default;
  virtual ~DialogBase();
  DialogBase(const DialogBase&) = delete;
  DialogBase& operator=(const DialogBase&) = delete;

  // Operations in the order every dialog knows them.
  virtual void OnInitDialog() {}
  virtual void OnDestroy() {}
  virtual bool OnOK() { return true; }
  virtual bool OnCancel() { return true; }
  virtual void OnHelp() {}
  // Enabling and showing of controls from the current state.
  virtual void UpdateControls() {}
  virtual void OnCommand(int /*id*/, int /*code*/) {}
  // OnDestroy, clear the window link, end the dialog with `result` (a
  // modeless window is destroyed).
  virtual void EndDialog(int result);
  // Routing of a command: Help (9) -> OnHelp; OK (1) -> EndDialog(1) when
  // OnOK agrees; Cancel (2) -> EndDialog(2) when OnCancel agrees; any other
  // -> OnCommand then UpdateControls. Commands while no window exists are
  // dropped.
  virtual void Command(int id, int code);
  // Events of the window before its own handling; true when handled.
  virtual bool DialogEvent(QEvent* /*event*/) { return false; }

  QWidget* window() const { return window_; }
  QWidget* Item(int id) const { return window_ ? FindControl(window_, id) : nullptr; }
  template <class T>
  T* Item(int id) const {
    return qobject_cast<T*>(Item(id));
  }

 private:
  friend class DialogWindowLink;
  QWidget* window_ = nullptr;
  bool modal_ = false;
};

// Runs `dialog` modally over `owner`; true when it ended with 1 (OK).
bool RunModal(DialogBase& dialog, QWidget* owner, const DialogTemplate& tmpl, const QString& title = {});
// Creates `dialog`'s window modeless (not yet shown); the caller keeps the
// object and reaches the window through dialog.window().
QDialog* CreateModeless(DialogBase& dialog, QWidget* owner, const DialogTemplate& tmpl, const QString& title = {});

// ---- Property pages and the sheet ----------------------------------------

class PropertyPage : public DialogBase {
 public:
  PropertyPage(QString caption, DialogTemplate tmpl) : caption_(std::move(caption)), template_(std::move(tmpl)) {}
  // Each time the page becomes the sheet's current one (after its
  // OnInitDialog the first time).
  virtual void OnSetActive() {}
  // OK and Cancel that reach the page itself are ignored; the sheet asks.
  void Command(int id, int code) override;
  const QString& caption() const { return caption_; }
  const DialogTemplate& pageTemplate() const { return template_; }

 private:
  QString caption_;
  DialogTemplate template_;
};

// A modal property sheet: tabs over the pages, OK, Cancel and Help (no
// Apply). A page's window is made when the page is first shown. OK asks
// every made page's OnOK in order and stays on the first that refuses;
// Cancel asks the current page's OnCancel; Help goes to the current page.
class PropertySheet : public QDialog {
 public:
  PropertySheet(std::vector<PropertyPage*> pages, QWidget* owner, const QString& caption, int startPage = 0);
  ~PropertySheet() override;
  void SwitchTo(int index);
  int currentIndex() const;
  // The buttons' actions (also what the buttons do).
  bool Apply();
  void Cancel();
  void accept() override { Apply(); }
  void reject() override { Cancel(); }

 private:
  void Activate(int index);
  std::vector<PropertyPage*> pages_;
  QTabWidget* tabs_;
};

// True when the sheet was closed with OK.
bool RunPropertySheet(std::vector<PropertyPage*> pages, QWidget* owner, const QString& caption, int startPage = 0);

// ---- Wizard pages and the wizard -----------------------------------------

inline constexpr int kWizardBack = 1;
inline constexpr int kWizardNext = 2;
inline constexpr int kWizardFinish = 4;

class WizardSheet;

class WizardPage : public DialogBase {
 public:
  WizardPage(QString headerTitle, QString headerSubTitle, DialogTemplate tmpl)
      : headerTitle_(std::move(headerTitle)), headerSubTitle_(std::move(headerSubTitle)), template_(std::move(tmpl)) {}
  virtual void OnSetActive() {}
  virtual void OnKillActive() {}
  void Command(int id, int code) override;

  // The buttons this page shows (kWizard* bits); applied at once when the
  // page is the active one.
  int wizardButtons() const { return wizardButtons_; }
  void SetWizardButtons(int buttons);

  const QString& headerTitle() const { return headerTitle_; }
  const QString& headerSubTitle() const { return headerSubTitle_; }
  const DialogTemplate& pageTemplate() const { return template_; }

 private:
  friend class WizardSheet;
  QString headerTitle_, headerSubTitle_;
  DialogTemplate template_;
  int wizardButtons_ = kWizardBack | kWizardNext;
  WizardSheet* sheet_ = nullptr;
};

// A wizard over the pages: a header with the page's title and sub-title,
// the page, and Back, Next / Finish and Cancel. The first page shows Next
// only, the last Back and Finish. Next and Finish ask the page's OnOK and
// stay when it refuses; Cancel asks OnCancel.
class WizardSheet : public QDialog {
 public:
  WizardSheet(std::vector<WizardPage*> pages, QWidget* owner);
  ~WizardSheet() override;
  int currentIndex() const { return current_; }
  bool finished() const { return finished_; }
  void Back();
  void Next();
  void Finish();
  void Cancel();
  void reject() override { Cancel(); }
  void ApplyButtons(int buttons);

 private:
  void Activate(int index);
  std::vector<WizardPage*> pages_;
  int current_ = -1;
  bool finished_ = false;
  QLabel* title_;
  QLabel* subTitle_;
  QStackedWidget* stack_;
  QPushButton *back_, *next_, *finish_, *cancel_;
};

// True when the wizard was finished.
bool RunWizard(std::vector<WizardPage*> pages, QWidget* owner);

}  // namespace telvano
