/*
 * Checks which callbacks dialogs, wizard pages and property pages receive, in which order, and how
 * a page can keep its window open. Recorder logs the callbacks as strings; a test presses buttons
 * or keys, or calls the sheet directly, and compares the log, emptying it with Take() between
 * steps. SimpleTemplate gives all of these objects the same controls, so the tests differ only in
 * the framework class they run. Modal calls block until their window closes, so their input is
 * queued with a zero timer beforehand. A last test covers the address of the manual.
 */
#include "ui/dialogs/dialog_base.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "qt_test_app.h"
#include "ui/dialogs/help.h"

namespace telvano {
namespace {

using Calls = std::vector<std::string>;

// Records the framework's calls; OK and Cancel can be refused.
template <class Base>
class Recorder : public Base {
 public:
  using Base::Base;
  Calls calls;
  bool okAllowed = true;
  bool cancelAllowed = true;
  void OnInitDialog() override { calls.push_back("init"); }
  void OnDestroy() override { calls.push_back("destroy"); }
  bool OnOK() override {
    calls.push_back("ok");
    return okAllowed;
  }
  bool OnCancel() override {
    calls.push_back("cancel");
    return cancelAllowed;
  }
  void OnHelp() override { calls.push_back("help"); }
  void UpdateControls() override { calls.push_back("update"); }
  void OnCommand(int id, int code) override { calls.push_back("command " + std::to_string(id) + " " + std::to_string(code)); }
  // Hands over the log and leaves it empty, so the next comparison sees only the calls made since
  // this one.
  Calls Take() { return std::exchange(calls, {}); }
};

void SimpleTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* edit = new QLineEdit(&w);
  edit->setObjectName(ControlName(1000));
  layout->addWidget(edit);
  for (int id : {1001, kIdOk, kIdCancel, kIdHelp}) {
    auto* b = new QPushButton(QString::number(id), &w);
    b->setObjectName(ControlName(id));
    // Push buttons in a QDialog are auto-default, and Enter would click one of them. Switching
    // that off leaves the logged clicks to the tests.
    b->setAutoDefault(false);
    layout->addWidget(b);
  }
}

// The ASSERT macros need a function returning void and leave only that function: a missing button
// ends Click before the null pointer is used, but the calling test goes on.
void Click(QWidget* window, int id) {
  auto* button = FindControl<QAbstractButton>(window, id);
  ASSERT_NE(button, nullptr) << id;
  button->click();
}

TEST(DialogBase, RoutesCommandsAndStaysOpenWhileOnOkRefuses) {
  Recorder<DialogBase> dialog;
  QPointer<QDialog> window = CreateModeless(dialog, nullptr, SimpleTemplate, "Test");
  ASSERT_TRUE(window);
  window->show();
  EXPECT_EQ(dialog.Take(), (Calls{"init", "update"}));

  Click(window, 1001);
  // Typing one character gives one OnCommand for the edit with code 768, while a button click has
  // code 0. UpdateControls follows each command, but Help goes to OnHelp alone, with no command
  // and no update.
  QTest::keyClicks(dialog.Item<QLineEdit>(1000), "x");
  Click(window, kIdHelp);
  EXPECT_EQ(dialog.Take(), (Calls{"command 1001 0", "update", "command 1000 768", "update", "help"}));

  // OnOK refuses: the dialog stays with its input.
  dialog.okAllowed = false;
  Click(window, kIdOk);
  EXPECT_EQ(dialog.Take(), (Calls{"ok"}));
  EXPECT_EQ(dialog.window(), window.data());
  EXPECT_EQ(dialog.Item<QLineEdit>(1000)->text(), "x");

  dialog.okAllowed = true;
  Click(window, kIdOk);
  EXPECT_EQ(dialog.Take(), (Calls{"ok", "destroy"}));
  EXPECT_EQ(dialog.window(), nullptr);
  // Late commands find no window; the modeless window goes later without a
  // second OnDestroy.
  dialog.Command(1001, 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
  EXPECT_TRUE(dialog.Take().empty());
}

TEST(DialogBase, RunModalGivesTrueOnlyForOk) {
  struct Case {
    std::function<void(QWidget*)> act;
    bool result;
    Calls calls;
  };
  // Escape and closing the window both go through OnCancel, so they log the same calls and give
  // false. OnDestroy comes last in all three cases.
  const Case cases[] = {
      {[](QWidget* w) { Click(w, kIdOk); }, true, {"init", "update", "ok", "destroy"}},
      {[](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, false, {"init", "update", "cancel", "destroy"}},
      {[](QWidget* w) { static_cast<QDialog*>(w)->close(); }, false, {"init", "update", "cancel", "destroy"}},
  };
  for (const Case& c : cases) {
    Recorder<DialogBase> dialog;
    // Queued before RunModal because that call does not return until the dialog closes.
    // dialog.window() is read only when the timer fires, since the window does not exist yet at
    // this point.
    QTimer::singleShot(0, [&] { c.act(dialog.window()); });
    EXPECT_EQ(RunModal(dialog, nullptr, SimpleTemplate), c.result);
    EXPECT_EQ(dialog.calls, c.calls);
    EXPECT_EQ(dialog.window(), nullptr);
  }
}

// When the dialog object dies first, its window must be deleted immediately: the QPointer is
// checked right after the block, with no flush of deferred deletes. A call made from the base
// destructor could no longer reach Recorder's overrides anyway.
TEST(DialogBase, ObjectGoingFirstTakesItsWindowWithoutCallingBack) {
  QPointer<QDialog> window;
  {
    Recorder<DialogBase> dialog;
    window = CreateModeless(dialog, nullptr, SimpleTemplate);
    dialog.Take();
  }
  EXPECT_FALSE(window);
}

// Adds the activation callbacks to the log. The name doubles as the title that the sheet shows in
// wizardTitle.
class Page : public Recorder<WizardPage> {
 public:
  explicit Page(const char* name) : Recorder<WizardPage>(name, QString(name) + " sub", SimpleTemplate) {}
  void OnSetActive() override { calls.push_back("setactive"); }
  void OnKillActive() override { calls.push_back("killactive"); }
};

struct Buttons {
  bool back, next, finish;
  bool operator==(const Buttons&) const = default;
};
// A button counts only if it is both visible and enabled, so a hidden and a disabled button look
// the same to the tests. The sheet must be shown first, because children of a hidden window are
// not visible.
Buttons Shown(WizardSheet& sheet) {
  auto enabled = [&](const char* name) {
    auto* b = sheet.findChild<QPushButton*>(name);
    return b->isVisible() && b->isEnabled();
  };
  return {enabled("wizardBack"), enabled("wizardNext"), enabled("wizardFinish")};
}

TEST(Wizard, ButtonRulesAndPagesThatRefuse) {
  // The pages are declared before the sheet that is given their addresses, so they outlive it.
  Page first("First"), middle("Middle"), last("Last");
  WizardSheet sheet({&first, &middle, &last}, nullptr);
  sheet.show();
  // The first init and update come from creating the page, as in a plain dialog; activating it
  // adds setactive and another update.
  EXPECT_EQ(first.Take(), (Calls{"init", "update", "setactive", "update"}));
  EXPECT_EQ(Shown(sheet), (Buttons{false, true, false}));  // first page: Next only
  EXPECT_EQ(sheet.findChild<QLabel*>("wizardTitle")->text(), "First");

  // Going forward asks the page's OnOK first and deactivates it only if that agrees. A refusal
  // therefore logs "ok" without "killactive", as the middle page shows below.
  sheet.findChild<QPushButton*>("wizardNext")->click();
  EXPECT_EQ(first.Take(), (Calls{"ok", "killactive"}));
  EXPECT_EQ(Shown(sheet), (Buttons{true, true, false}));  // middle: Back and Next

  middle.Take();
  middle.okAllowed = false;  // refuses: the wizard stays on the page
  sheet.Next();
  EXPECT_EQ(sheet.currentIndex(), 1);
  EXPECT_EQ(middle.Take(), (Calls{"ok"}));
  middle.okAllowed = true;
  sheet.Next();
  EXPECT_EQ(sheet.currentIndex(), 2);
  EXPECT_EQ(Shown(sheet), (Buttons{true, false, true}));  // last: Back and Finish

  // Going back does not ask OnOK: the log of the last page has "killactive" but no "ok", so
  // unfinished input cannot hold the user there.
  sheet.Back();
  EXPECT_EQ(sheet.currentIndex(), 1);
  EXPECT_EQ(last.Take(), (Calls{"init", "update", "setactive", "update", "killactive"}));
  sheet.Next();

  last.okAllowed = false;
  // Finish needs the consent of the last page's OnOK just as Next does, and Cancel asks the
  // current page's OnCancel. After both refusals the sheet is still open and not finished.
  sheet.Finish();
  EXPECT_FALSE(sheet.finished());
  last.cancelAllowed = false;
  sheet.Cancel();  // refused by the page
  EXPECT_TRUE(sheet.isVisible());
  last.okAllowed = true;
  sheet.findChild<QPushButton*>("wizardFinish")->click();
  EXPECT_TRUE(sheet.finished());
  EXPECT_FALSE(sheet.isVisible());
}

TEST(Wizard, PageCanChangeItsButtonsWhileActive) {
  // Turns off all buttons on activation. The page's own choice wins over the rule that a middle
  // page offers Back and Next.
  class Busy : public Page {
   public:
    using Page::Page;
    void OnSetActive() override { SetWizardButtons(0); }  // e.g. while installing
  };
  Page first("First");
  Busy busy("Busy");
  Page last("Last");
  WizardSheet sheet({&first, &busy, &last}, nullptr);
  sheet.show();
  sheet.Next();
  EXPECT_EQ(Shown(sheet), (Buttons{false, false, false}));
  sheet.Next();  // disabled: nothing happens
  EXPECT_EQ(sheet.currentIndex(), 1);
  // Takes effect at once on the active page. Next() obeys the same state as the button, so the
  // call that did nothing before now moves on.
  busy.SetWizardButtons(kWizardNext);
  sheet.Next();
  EXPECT_EQ(sheet.currentIndex(), 2);
}

TEST(Wizard, RunWizardReportsCancel) {
  Page first("First"), last("Last");
  // RunWizard creates the sheet itself, so the test can reach it only as the active modal widget
  // once the modal loop is running.
  QTimer::singleShot(0, [] {
    auto* sheet = dynamic_cast<WizardSheet*>(QApplication::activeModalWidget());
    ASSERT_NE(sheet, nullptr);
    sheet->Cancel();
  });
  EXPECT_FALSE(RunWizard({&first, &last}, nullptr));
}

class SheetPage : public Recorder<PropertyPage> {
 public:
  explicit SheetPage(const char* caption) : Recorder<PropertyPage>(caption, SimpleTemplate) {}
};

TEST(PropertySheet, PageThatRefusesKeepsTheSheetOpenOnIt) {
  SheetPage audio("Audio"), lines("Lines"), network("Network");
  PropertySheet sheet({&audio, &lines, &network}, nullptr, "Settings");
  sheet.show();
  EXPECT_EQ(audio.Take(), (Calls{"init", "update"}));  // pages are made when first shown
  EXPECT_EQ(lines.window(), nullptr);
  // Page 1 is visited and left again, so at Apply it has a window but is not the current page.
  sheet.SwitchTo(1);
  sheet.SwitchTo(0);
  lines.Take();
  // OK and Cancel inside a page are not the page's business.
  Click(lines.window(), kIdOk);
  Click(lines.window(), kIdCancel);
  EXPECT_TRUE(lines.Take().empty());

  lines.okAllowed = false;
  // Apply asks the pages that have been shown, in order, and brings the refusing one to the front:
  // the sheet moves from page 0 to page 1.
  EXPECT_FALSE(sheet.Apply());
  EXPECT_EQ(sheet.currentIndex(), 1);
  // Only "ok" is logged, so returning to a page that already exists runs neither OnInitDialog nor
  // UpdateControls again.
  EXPECT_EQ(audio.Take(), (Calls{"ok"}));
  EXPECT_EQ(lines.Take(), (Calls{"ok"}));
  EXPECT_TRUE(network.Take().empty());  // never shown: not asked
  EXPECT_TRUE(sheet.isVisible());

  lines.okAllowed = true;
  EXPECT_TRUE(sheet.Apply());
  EXPECT_EQ(sheet.result(), 1);
  test::SaveShot(sheet, "property_sheet");
}

// The folder is percent-encoded, so the space becomes %20. Context 0 means no particular topic and
// leaves out the #context part.
TEST(Help, ManualAddressCarriesTheHelpContext) {
  EXPECT_EQ(ManualUrl("/opt/Tel vano", 904), "file:///opt/Tel%20vano/manual/index.html#context-904");
  EXPECT_EQ(ManualUrl("/opt/telvano", 0), "file:///opt/telvano/manual/index.html");
}

}  // namespace
}  // namespace telvano
