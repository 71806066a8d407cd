// The phone window's address book and list commands: the tool-bar button
// and menus that open them, the contacts in the dial box's drop-down and
// dialling from the Address Book window, with the controller over
// scripted lines.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include "contacts/auto_intercom_list.h"
#include "contacts/quick_transfer_list.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "phone/phone_fakes.h"
#include "qt_test_app.h"
#include "support/test_env.h"
#include "ui/contacts/address_book_window.h"
#include "ui/contacts/auto_intercom_dialog.h"
#include "ui/contacts/contact_dialog.h"
#include "ui/contacts/dial_box_suggestions.h"
#include "ui/contacts/quick_transfer_dialogs.h"
#include "ui/controls/buttons.h"
#include "ui/window/main_window.h"

namespace telvano {
namespace {

using namespace window_id;

// The tests seed contacts and settings, act on the window, and then look at the far ends: the
// numbers a scripted line dialled, the lists read again from storage, and the prompts, mails and
// links the fixture recorded. Window() builds the window and its controller on first use, so
// whatever they should start with has to be written before that. A modal dialog blocks the trigger
// that opens it. WhenModal must therefore be called first: it queues its action on a zero timer,
// which fires inside the dialog's own event loop, and the action has to close the dialog for the
// trigger to return.
void WhenModal(const std::function<void(QWidget*)>& act) {
  QTimer::singleShot(0, [act] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr) << "no modal dialog opened";
    act(dialog);
  });
}
QString Field(QWidget* dialog, int id) { return FindControl<QLineEdit>(dialog, id)->text(); }

class MainWindowContactsTest : public ::testing::Test {
 protected:
  // MainWindow is given these options when it is constructed, so they are filled in here, ahead of
  // the first Window() call.
  MainWindowContactsTest() {
    clock.SetWallSeconds(1700000000);
    options.trayAvailable = false;
    options.contactsPath = home / "data/contacts.ini";
    // Every question is answered yes and its text kept, so a deletion goes ahead and the test can
    // check what was asked.
    options.contactPrompts.confirm = [this](QWidget*, const QString&, const QString& text) {
      asked.push_back(text.toStdString());
      return true;
    };
    options.contactPrompts.tell = [](QWidget*, const QString&, const QString&, PromptIcon) {};
    // Keeps the message instead of sending it, so the tests can read its fields.
    options.sendMail = [this](mail::MailMessage message, QWidget*) { mails.push_back(std::move(message)); };
    options.opener = [this](const std::string& link) {
      opened.push_back(link);
      return true;
    };
  }
  // The window is detached while the controller still exists, and the controller goes before the
  // window it refers to. Left to the members' own destruction, the controller would go first with
  // the window still attached to it.
  ~MainWindowContactsTest() override {
    if (window) window->AttachController(nullptr);
    controller.reset();
    window.reset();
  }
  MainWindow& Window() {
    if (!window) {
      window = std::make_unique<MainWindow>(Env(), log, options);
      // The controller needs the window to be constructed, so the window learns of the controller
      // in a second step, before it is shown.
      controller = std::make_unique<PhoneController>(Env(), *window, factory,
                                                     LocalAudio{speaker, microphone, tones}, doNotDisturb);
      window->AttachController(controller.get());
      window->Show();
    }
    return *window;
  }
  PhoneEnvironment Env() { return PhoneEnvironment{clock, gui, settings, log}; }
  QComboBox* DialBox() { return Window().Item<QComboBox>(kDialBox); }
  // Opened anew from the file's path at each call, so a check reads what the window stored and not
  // a copy held by the test.
  AddressBook Book() { return AddressBook(options.contactsPath); }
  // Looks in the address book's own menu, so the book must have been opened first. An id that is
  // not there gives nullptr.
  QAction* BookAction(int id) {
    for (QAction* a : Window().addressBook()->menu()->actions())
      if (a->objectName() == ControlName(id)) return a;
    return nullptr;
  }
  // Compares the first column exactly. Without a match the current row stays as it was; with
  // duplicates the last one wins, as the loop runs on.
  void SelectRow(const char* name) {
    QTreeWidget* list = Window().addressBook()->list();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == name) list->setCurrentItem(list->topLevelItem(i));
  }

  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  // Stands before the GUI loop and the log because both are built on it.
  ManualClock clock;
  HeadlessGuiLoop gui{clock};
  ActivityLog log{clock, home / "Logs"};
  test::FakeLineFactory factory;
  test::FakeSpeaker speaker;
  test::FakeMicrophone microphone;
  test::FakeTones tones;
  std::atomic<bool> doNotDisturb{false};
  MainWindowOptions options;
  std::vector<std::string> asked, opened;
  std::vector<mail::MailMessage> mails;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<PhoneController> controller;
};

TEST_F(MainWindowContactsTest, ToolBarOpensTheAddressBookAndDialFromItReachesALine) {
  ASSERT_GE(Book().Add("Alice", "201", "alice@example.com"), 0);
  settings.Write(setting::kReplyToEmail, "me@example.com");
  // This is the tool bar's action, found by its object name; the second opening below goes through
  // Window().Action() instead.
  auto* button = Window().widget()->findChild<QToolBar*>("toolBar")->findChild<QAction*>(ControlName(2001));
  ASSERT_TRUE(button);
  ASSERT_TRUE(button->isEnabled());
  EXPECT_EQ(button->toolTip(), "Open Address Book");
  button->trigger();
  AddressBookWindow* book = Window().addressBook();
  ASSERT_TRUE(book && book->isOpen());
  // Remembered so that the second opening can be shown to reuse this very window.
  QWidget* first = book->window();
  Window().Action(2001)->trigger();
  EXPECT_EQ(book->window(), first) << "one Address Book window at a time";

  SelectRow("Alice");
  BookAction(address_book_id::kDial)->trigger();
  // The whole list is compared, so a second dialling would fail here too.
  EXPECT_EQ(factory.lines[0]->dialled, std::vector<std::string>{"201"});
  EXPECT_EQ(Window().DialText(), "201");
  EXPECT_FALSE(BookAction(address_book_id::kTransfer)->isEnabled()) << "no transfer handler yet";

  // Once the phone can transfer, the connected call goes to the contact.
  std::vector<std::string> transfers;
  Window().SetContactTransferHandler([&](const std::string& number) { transfers.push_back(number); });
  factory.lines[0]->Connect();
  // Refreshes the book's controls after the line has connected, so that Transfer is judged by the
  // present call.
  book->UpdateControls();
  ASSERT_TRUE(BookAction(address_book_id::kTransfer)->isEnabled());
  BookAction(address_book_id::kTransfer)->trigger();
  EXPECT_EQ(transfers, std::vector<std::string>{"201"});

  // Send Mail: an empty message from the reply-to address.
  BookAction(address_book_id::kSendMail)->trigger();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, "alice@example.com");
  EXPECT_EQ(mails[0].from, "me@example.com");
  EXPECT_EQ(mails[0].subject, "");
  EXPECT_TRUE(mails[0].attachments.empty());
  bool settingsShown = false;
  // Queued before the trigger; the reject() ends the dialog and lets trigger() return with
  // settingsShown already set.
  WhenModal([&](QWidget* d) {
    settingsShown = d->windowTitle() == "Email Settings";
    qobject_cast<QDialog*>(d)->reject();
  });
  BookAction(address_book_id::kEmailSettings)->trigger();
  EXPECT_TRUE(settingsShown);

  BookAction(address_book_id::kInvite)->trigger();
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.orrisfield.com/telvano/invite.html"});

  // A key the phone window does not take goes to the open address book:
  // Ctrl+Delete deletes its selected contact (after asking).
  QTest::keyClick(Window().widget(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, std::vector<std::string>{"Are you sure you want to delete the selected contact?"});
  EXPECT_EQ(Book().Count(), 0);

  // Closing the phone closes the book and keeps its placement.
  Window().ClosePhone();
  EXPECT_FALSE(book->isOpen());
  // The default of 0 would show that no width had been saved.
  EXPECT_EQ(settings.ReadUserInt("AddressDialog", "Width", 0), 537);
}

TEST_F(MainWindowContactsTest, DropDownListsTheContactsAfterTheRecentCalls) {
  ASSERT_GE(Book().Add("Alice", "201", ""), 0);
  ASSERT_GE(Book().Add("Bob", "sip:bob@example.com", ""), 0);
  struct Case {
    bool recent;
    bool show;
    std::vector<std::string> items;
  };
  // The rows share one window and one store, so their order matters: the recent call written for
  // the second row is still there in the third, and the first must run before it exists.
  const Case cases[] = {
      {false, true, {"Alice <201>", "Bob <sip:bob@example.com>"}},
      {true, true, {"100", "_____________________", "Alice <201>", "Bob <sip:bob@example.com>"}},  // a separator between
      {true, false, {"100"}},
  };
  for (const Case& c : cases) {
    if (c.recent) settings.Write(setting::kRecentCall, 0, "100");
    settings.Write(setting::kShowAddressBook, c.show);
    // Opening the drop-down refills it from the settings and contacts, so the items are read after
    // this call.
    DialBox()->showPopup();
    std::vector<std::string> items;
    for (int i = 0; i < DialBox()->count(); ++i) items.push_back(DialBox()->itemText(i).toStdString());
    DialBox()->hidePopup();
    EXPECT_EQ(items, c.items) << "recent " << c.recent << " show " << c.show;
  }
  // Choosing a contact and dialling dials its number.
  settings.Write(setting::kShowAddressBook, true);
  // The last row turned the contacts off; opening the list again brings them back.
  DialBox()->showPopup();
  DialBox()->hidePopup();
  // Entry 3 is Bob, after "100", the separator and Alice. The text holds name and number, and what
  // is dialled is the part between < and >.
  DialBox()->setCurrentIndex(3);
  controller->Dial(false);
  EXPECT_EQ(factory.lines[0]->dialled, std::vector<std::string>{"sip:bob@example.com"});
}

TEST_F(MainWindowContactsTest, TypingOffersContactsByNameOrNumberAndEnterDialsTheChosenOne) {
  ASSERT_GE(Book().Add("Alice", "201", ""), 0);
  ASSERT_GE(Book().Add("Bob", "2020", ""), 0);
  ASSERT_GE(Book().Add("albert", "300", ""), 0);
  Window();
  QLineEdit* edit = DialBox()->lineEdit();
  DialBoxSuggestions* offer = Window().suggestions();
  ASSERT_TRUE(offer);
  // A closed list reads as empty, so "9" can be checked like the other rows.
  auto shown = [&] {
    std::vector<std::string> out;
    if (!offer->isOpen()) return out;
    for (int i = 0; i < offer->list()->count(); ++i) out.push_back(offer->list()->item(i)->text().toStdString());
    return out;
  };
  struct Case {
    const char* typed;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {"al", {"Alice <201>", "albert <300>"}},  // names, ignoring case
      {"20", {"Alice <201>", "Bob <2020>"}},    // numbers
      {"9", {}},
  };
  for (const Case& c : cases) {
    edit->setFocus();
    // keyClicks adds to the text already there, so each row begins with an empty box.
    edit->clear();
    QTest::keyClicks(edit, c.typed);
    EXPECT_EQ(shown(), c.offered) << c.typed;
    EXPECT_EQ(Window().DialText(), c.typed) << "typing is not completed in the box";
  }
  edit->clear();
  EXPECT_FALSE(offer->isOpen()) << "an empty box offers nothing";

  // Down highlights the second offer and shows it in the box; Enter dials it.
  QTest::keyClicks(edit, "20");
  // The first Down highlights "Alice <201>" and the second "Bob <2020>", so Enter dials 2020 and
  // not the typed 20.
  QTest::keyClick(edit, Qt::Key_Down);
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(Window().DialText(), "Bob <2020>");
  EXPECT_TRUE(offer->isOpen());
  test::SaveShot(*Window().widget(), "main_window_contact_offers");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(factory.lines[0]->dialled, std::vector<std::string>{"2020"});
  EXPECT_FALSE(offer->isOpen()) << "the call disables the box";

  // With the contacts kept out of the call list, nothing is offered.
  factory.lines[0]->End();
  settings.Write(setting::kShowAddressBook, false);
  edit->setFocus();
  edit->clear();
  QTest::keyClicks(edit, "al");
  EXPECT_FALSE(offer->isOpen());
}

TEST_F(MainWindowContactsTest, ListMenuItemsOpenTheirDialogsWithTheDialBoxPreset) {
  Window();
  for (int id : {1015, 1016, 1017}) EXPECT_FALSE(Window().Action(id)->isEnabled()) << "empty dial box: " << id;
  // Name and number are taken apart for the dialogs below: "Bob" and "300".
  Window().SetDialText("Bob <300>");
  for (int id : {1015, 1016, 1017}) EXPECT_TRUE(Window().Action(id)->isEnabled()) << id;

  // Opened beforehand, so the later checks show that a book already on screen follows the changes.
  Window().OpenAddressBook();
  WhenModal([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Add New Contact");
    EXPECT_EQ(Field(d, contact_id::kNumber), "300");
    // The test types the name itself here; the Quick Transfer dialog further down comes with both
    // fields filled.
    FindControl<QLineEdit>(d, contact_id::kName)->setText("Bob");
    QTest::mouseClick(FindControl<QAbstractButton>(d, kIdOk), Qt::LeftButton);
  });
  Window().Action(1015)->trigger();
  EXPECT_EQ(Book().Read().NameOf(0), "Bob");
  EXPECT_EQ(Window().addressBook()->list()->topLevelItemCount(), 1) << "the open book shows the new contact";

  WhenModal([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Add Quick Transfer");
    EXPECT_EQ(Field(d, quick_transfer_id::kName), "Bob");
    EXPECT_EQ(Field(d, quick_transfer_id::kNumber), "300");
    QTest::mouseClick(FindControl<QAbstractButton>(d, kIdOk), Qt::LeftButton);
  });
  Window().Action(1017)->trigger();
  EXPECT_TRUE(QuickTransferList(settings).Contains("300", "Bob"));
  // The contact is marked once the quick-transfer list holds the same name and number.
  EXPECT_EQ(Window().addressBook()->list()->topLevelItem(0)->text(kColumnQuickTransfer), "Y");

  WhenModal([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Add New Auto Intercom");
    EXPECT_EQ(Field(d, auto_intercom_id::kNumber), "300");
    FindControl<QLineEdit>(d, auto_intercom_id::kName)->setText("B");
    QTest::mouseClick(FindControl<QAbstractButton>(d, kIdOk), Qt::LeftButton);
  });
  // Measured before the first auto-intercom exists, to compare with when the row appears and again
  // when it has gone.
  const int height = Window().clientHeight();
  Window().Action(1016)->trigger();
  EXPECT_EQ(Window().clientHeight(), height + kIntercomRowHeight) << "the intercom row appears";
  EXPECT_EQ(Window().Item<SkinnedButton>(kFirstIntercom)->text(), "B");

  // The intercom button's Delete asks, then the row goes.
  for (QAction* a : Window().widget()->findChild<QMenu*>("intercomMenu")->actions())
    if (a->objectName() == ControlName(8003)) a->trigger();
  EXPECT_EQ(asked, std::vector<std::string>{"Are you sure you want to delete the selected auto-intercom?"});
  EXPECT_TRUE(AutoIntercomList(settings).Items().empty());
  EXPECT_EQ(Window().clientHeight(), height);
}

TEST_F(MainWindowContactsTest, ManageQuickTransferListOpensTheListDialog) {
  // Index -1 adds a new entry, which the dialog then lists as its single row.
  QuickTransferList(settings).Save(-1, {"Ann", "301"});
  WhenModal([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Quick Transfer List");
    auto* list = FindControl<QTreeWidget>(d, quick_transfer_list_id::kList);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "301");
    QTest::mouseClick(FindControl<QAbstractButton>(d, kIdOk), Qt::LeftButton);
  });
  Window().OpenQuickTransferList();
  // OK stored the box's state; the empty default would show that nothing had been written.
  EXPECT_EQ(settings.ReadUserText("Settings", "UseAddressBook", ""), "1") << "the box starts checked";
}

}  // namespace
}  // namespace telvano
