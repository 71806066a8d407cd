// The Address Book window, the contact dialog and the auto-intercom and
// quick-transfer dialogs driven through their controls, over a real
// contacts file and settings store.
#include "ui/contacts/address_book_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include "contacts/auto_intercom_list.h"
#include "contacts/quick_transfer_list.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "qt_test_app.h"
#include "support/test_env.h"
#include "ui/contacts/auto_intercom_dialog.h"
#include "ui/contacts/contact_dialog.h"
#include "ui/contacts/quick_transfer_dialogs.h"
#include "ui/controls/key_capture.h"
#include "ui/dialogs/field_warning.h"

namespace telvano {
namespace {

using namespace address_book_id;

// The visible warning balloon of `window` as "title: text", or "".
std::string Warning(QWidget* window) {
  if (!window) return "";
  for (BalloonTip* b : window->findChildren<BalloonTip*>())
    if (b->isVisible()) return (b->title() + ": " + b->text()).toStdString();
  return "";
}

void Type(QWidget* window, int id, const QString& text) { FindControl<QLineEdit>(window, id)->setText(text); }

// Runs `act` on the modal dialog that opens next.
void WhenModal(const std::function<void(QWidget*)>& act) {
  QTimer::singleShot(0, [act] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr) << "no modal dialog opened";
    act(dialog);
  });
}

class ContactsUiTest : public ::testing::Test {
 protected:
  ContactsUiTest() {
    prompts.tell = [this](QWidget*, const QString& caption, const QString& text, PromptIcon) {
      told.push_back((caption + ": " + text).toStdString());
    };
    prompts.confirm = [this](QWidget*, const QString& caption, const QString& text) {
      asked.push_back((caption + ": " + text).toStdString());
      return confirmAnswer;
    };
  }
  AddressBookWindow& Book() {
    if (!window) {
      AddressBookHost host;
      host.dial = [this](const std::string& number) { dialled.push_back(number); };
      host.intercomChanged = [this] { ++intercomChanges; };
      host.sendMail = [this](QWidget*, const std::string& to) { mailedTo.push_back(to); };
      window = std::make_unique<AddressBookWindow>(settings, contactsPath, host, prompts);
      window->Open(nullptr);
    }
    return *window;
  }
  QWidget* W() { return Book().window(); }
  QTreeWidget* List() { return Book().list(); }
  QAction* MenuAction(int id) {
    for (QAction* a : Book().menu()->actions())
      if (a->objectName() == ControlName(id)) return a;
    return nullptr;
  }
  QAction* ToolAction(int id) {
    for (QAction* a : FindControl<QToolBar>(W(), kToolBar)->actions())
      if (a->objectName() == ControlName(id)) return a;
    return nullptr;
  }
  // The names of the rows, top down.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) out.push_back(List()->topLevelItem(i)->text(0).toStdString());
    return out;
  }
  std::string Cell(const std::string& name, int column) {
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0).toStdString() == name) return List()->topLevelItem(i)->text(column).toStdString();
    return "<no row>";
  }
  void Select(const std::string& name) {
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0).toStdString() == name) List()->setCurrentItem(List()->topLevelItem(i));
  }
  void Trigger(int id) {
    QAction* a = MenuAction(id);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->isEnabled()) << id;
    a->trigger();
  }
  void AddContacts(std::initializer_list<std::array<const char*, 3>> rows) {
    AddressBook book(contactsPath);
    for (const auto& r : rows) ASSERT_GE(book.Add(r[0], r[1], r[2]), 0);
  }
  std::string Machine(const std::string& key, const char* value) { return settings.ReadMachineText(key, value, "<absent>"); }

  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  std::string contactsPath = home / "data/contacts.ini";
  ContactPrompts prompts;
  bool confirmAnswer = true;
  std::vector<std::string> told, asked, dialled, mailedTo;
  int intercomChanges = 0;
  std::unique_ptr<AddressBookWindow> window;
};

// ------------------------------------------------------------ the window

TEST_F(ContactsUiTest, AnEmptyBookShowsNoRowsAndOnlyNewIsEnabled) {
  EXPECT_EQ(W()->windowTitle(), "Address Book");
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  const QStringList titles = {"Name", "Phone Number / Sip Address", "Email Address", "Intercom", "Quick Transfer"};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(List()->headerItem()->text(c), titles[c]);
  EXPECT_TRUE(MenuAction(kNew)->isEnabled());
  for (int id : {kEdit, kDelete, kDial, kSendMail, kEmailSettings, kIntercomButton, kQuickTransfer, kTransfer})
    EXPECT_FALSE(MenuAction(id)->isEnabled()) << id;
  for (int id : {kEdit, kDelete, kSendMail, kDial}) EXPECT_FALSE(ToolAction(id)->isEnabled()) << id;
  EXPECT_EQ(ToolAction(kNew)->toolTip(), "Add new contact (Ctrl+N)");
  EXPECT_EQ(FindControl<QLabel>(W(), kStatusBar)->text(), " Telvano 2.02");
  // The default placement.
  EXPECT_EQ(W()->size(), QSize(537, 362));
  EXPECT_EQ(W()->pos(), QPoint(160, 80));
}

TEST_F(ContactsUiTest, NewAddsTheContactAndSelectsItsRow) {
  AddContacts({{"Bob", "202", ""}});
  Book();
  WhenModal([](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Add New Contact");
    EXPECT_FALSE(FindControl(dialog, kIdOk)->isEnabled()) << "OK waits for a name";
    Type(dialog, contact_id::kName, "Alice");
    Type(dialog, contact_id::kNumber, "201");
    ASSERT_TRUE(FindControl(dialog, kIdOk)->isEnabled());
    QTest::mouseClick(FindControl<QAbstractButton>(dialog, kIdOk), Qt::LeftButton);
  });
  Trigger(kNew);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alice", "Bob"})) << "sorted by name";
  EXPECT_EQ(Book().selectedPosition(), 1);
  EXPECT_EQ(AddressBook(contactsPath).Read().NameOf(1), "Alice");
  EXPECT_EQ(test::ReadFile(contactsPath).find("entry1email"), std::string::npos) << "no key for an empty e-mail";
  EXPECT_TRUE(MenuAction(kEdit)->isEnabled());
  EXPECT_TRUE(ToolAction(kSendMail)->isEnabled());
  EXPECT_FALSE(MenuAction(kEmailSettings)->isEnabled()) << "this window was given no e-mail settings";
}

TEST_F(ContactsUiTest, ContactDialogRefusesAnotherContactsNameAndAcceptsItsOwnInOtherCase) {
  AddContacts({{"Alice", "201", ""}, {"Bob", "202", "bob@example.com"}});
  AddressBook book(contactsPath);
  struct Case {
    int position;
    const char* name;
    bool saved;
  };
  const Case cases[] = {
      {-1, "ALICE", false},  // a new contact with an existing name
      {1, "alice", false},   // renaming Bob to Alice
      {0, "ALICE", true},    // Alice in other case
      {-1, "Carol", true},
  };
  for (const Case& c : cases) {
    told.clear();
    ContactDialog dialog(book, c.position, "", prompts);
    CreateModeless(dialog, nullptr, ContactDialog::Template)->show();
    Type(dialog.window(), contact_id::kName, c.name);
    dialog.Command(kIdOk, kNotifyClicked);
    EXPECT_EQ(dialog.window() == nullptr, c.saved) << c.name << ": the dialog closes only when saved";
    if (c.saved) {
      EXPECT_TRUE(told.empty());
    } else {
      EXPECT_EQ(told, std::vector<std::string>{"Existing Name: There is another contact with the same name already "
                                               "exists. Please use another name."});
      EXPECT_EQ(FindControl<QLineEdit>(dialog.window(), contact_id::kName)->text(), c.name) << "input kept";
    }
  }
  EXPECT_EQ(book.Read().NameOf(0), "ALICE");
  EXPECT_EQ(book.Read().EmailOf(1), "bob@example.com");
  EXPECT_EQ(book.Count(), 3);

  // Editing shows the stored fields.
  ContactDialog edit(book, 1, "999", prompts);
  CreateModeless(edit, nullptr, ContactDialog::Template);
  EXPECT_EQ(edit.window()->windowTitle(), "Edit Contact");
  EXPECT_EQ(FindControl<QLineEdit>(edit.window(), contact_id::kNumber)->text(), "202");
  ContactDialog preset(book, -1, "555", prompts);
  CreateModeless(preset, nullptr, ContactDialog::Template);
  EXPECT_EQ(FindControl<QLineEdit>(preset.window(), contact_id::kNumber)->text(), "555");
}

// A file the book will not rewrite (here: too large to read) must not take
// the dialog's input silently.
TEST_F(ContactsUiTest, ContactDialogSaysSoWhenTheFileCannotBeWritten) {
  AddContacts({{"Alice", "201", ""}});
  const std::string big = test::ReadFile(contactsPath) + ";" + std::string(kMaxContactsFileBytes, 'x') + "\n";
  test::WriteFile(contactsPath, big);
  AddressBook book(contactsPath);
  ContactDialog dialog(book, -1, "", prompts);
  CreateModeless(dialog, nullptr, ContactDialog::Template)->show();
  Type(dialog.window(), contact_id::kName, "Bob");
  dialog.Command(kIdOk, kNotifyClicked);
  EXPECT_NE(dialog.window(), nullptr);
  EXPECT_EQ(told, std::vector<std::string>{std::string("Address Book: ") + kContactNotSavedMessage});
  EXPECT_EQ(test::ReadFile(contactsPath).size(), big.size());
}

TEST_F(ContactsUiTest, ColumnsSortIgnoringCaseAndAClickOnTheSortColumnReverses) {
  AddContacts({{"carol", "300", "a@x"}, {"Alice", "201", "c@x"}, {"bob", "1000", "B@x"}});
  QuickTransferList(settings).Toggle("bob", "1000");
  AutoIntercomList(settings).Toggle("carol", "300");
  Book();
  // Rows that tie in a column ("Y" or empty) may come in either order, so
  // only the first and last rows are checked.
  struct Case {
    int column;  // the header clicked
    bool ascending;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {kColumnName, false, "carol", "Alice"},  // the sort column again: reversed
      {kColumnPhone, false, "carol", "bob"},   // another column keeps the direction; "300" > "201" > "1000"
      {kColumnPhone, true, "bob", "carol"},
      {kColumnEmail, true, "carol", "Alice"},  // "a@x" < "B@x" < "c@x"
      {kColumnIntercom, true, nullptr, "carol"},
      {kColumnIntercom, false, "carol", nullptr},
      {kColumnQuickTransfer, false, "bob", nullptr},
      {kColumnName, false, "carol", "Alice"},
  };
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alice", "bob", "carol"}));
  for (const Case& c : cases) {
    emit List()->header()->sectionClicked(c.column);
    EXPECT_EQ(Book().sortAscending(), c.ascending) << c.column;
    EXPECT_EQ(List()->header()->sortIndicatorSection(), c.column);
    EXPECT_EQ(List()->header()->sortIndicatorOrder(), c.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 3u);
    if (c.first) {
      EXPECT_EQ(names.front(), c.first) << "column " << c.column;
    }
    if (c.last) {
      EXPECT_EQ(names.back(), c.last) << "column " << c.column;
    }
  }
  // A reload keeps the order.
  Book().ReloadList(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"carol", "bob", "Alice"}));
}

TEST_F(ContactsUiTest, DialDeleteAndEditActOnTheSelectedContact) {
  AddContacts({{"Alice", "201", "alice@example.com"}, {"Bob", "sip:bob@example.com", ""}, {"Carol", "203", ""}});
  Select("Bob");
  Trigger(kDial);
  EXPECT_EQ(dialled, std::vector<std::string>{"sip:bob@example.com"});
  // Bob has no e-mail address: Send Mail says so and sends nothing.
  Trigger(kSendMail);
  EXPECT_EQ(told, std::vector<std::string>{std::string("Error: ") + kInvalidContactEmail});
  EXPECT_TRUE(mailedTo.empty());

  // Edit (double-click) renames the contact.
  WhenModal([](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Edit Contact");
    Type(dialog, contact_id::kName, "Bobby");
    QTest::mouseClick(FindControl<QAbstractButton>(dialog, kIdOk), Qt::LeftButton);
  });
  emit List()->itemDoubleClicked(List()->currentItem(), 0);
  EXPECT_EQ(Cell("Bobby", kColumnPhone), "sip:bob@example.com");
  EXPECT_EQ(Book().selectedPosition(), 1);

  confirmAnswer = false;
  Trigger(kDelete);
  EXPECT_EQ(asked, std::vector<std::string>{"Confirm Delete: Are you sure you want to delete the selected contact?"});
  EXPECT_EQ(Names().size(), 3u) << "Cancel keeps it";
  confirmAnswer = true;
  Select("Alice");
  Trigger(kSendMail);
  EXPECT_EQ(mailedTo, std::vector<std::string>{"alice@example.com"});
  // Ctrl+Delete is the window's Delete.
  QTest::keyClick(List(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bobby", "Carol"}));
  AddressBook book(contactsPath);
  EXPECT_EQ(book.Count(), 2);
  EXPECT_EQ(book.Read().NameOf(0), "Bobby");
  Select("Bobby");
  Trigger(kDelete);
  Select("Carol");
  Trigger(kDelete);
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(test::ReadFile(contactsPath).find("entry0"), std::string::npos) << "no keys numbered 0 are left";
  EXPECT_FALSE(MenuAction(kDial)->isEnabled());
}

TEST_F(ContactsUiTest, AFileChangedUnderTheListIsReloadedBeforeEditOrDelete) {
  AddContacts({{"Alice", "201", ""}, {"Bob", "202", ""}, {"Carol", "203", ""}});
  Select("Bob");
  // Another program removes Alice: Carol now sits at Bob's old position.
  ASSERT_TRUE(AddressBook(contactsPath).Remove(0));
  Book().ReloadList(-1);
  AddressBook(contactsPath).Add("Dan", "204", "");
  Select("Carol");
  ASSERT_TRUE(AddressBook(contactsPath).Remove(0));  // Bob goes; Carol moves to 0, Dan to 1
  Trigger(kDelete);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(AddressBook(contactsPath).Count(), 2) << "nothing deleted on a stale row";
  EXPECT_EQ(Names(), (std::vector<std::string>{"Carol", "Dan"})) << "the list shows the file as it is";
}

TEST_F(ContactsUiTest, TogglesStoreTheListItemsAndMarkTheColumns) {
  AddContacts({{"Alice", "201", ""}, {"Bob", "202", ""}});
  Select("Alice");
  EXPECT_FALSE(MenuAction(kIntercomButton)->isChecked());
  Trigger(kIntercomButton);
  EXPECT_EQ(Cell("Alice", kColumnIntercom), "Y");
  EXPECT_EQ(intercomChanges, 1);
  EXPECT_TRUE(MenuAction(kIntercomButton)->isChecked());
  EXPECT_EQ(Machine("AutoIntercom\\Details\\0", "Name"), "Alice");
  EXPECT_EQ(Machine("AutoIntercom\\Details\\0", "Number"), "201");
  EXPECT_EQ(Machine("AutoIntercom\\Details\\0", "UseKey"), "0");
  EXPECT_EQ(Machine("AutoIntercom\\Details", "MaxID"), "1");

  Trigger(kQuickTransfer);
  EXPECT_EQ(Cell("Alice", kColumnQuickTransfer), "Y");
  EXPECT_EQ(Machine("QuickTransfer\\Details\\0", "Number"), "201");
  EXPECT_EQ(Machine("QuickTransfer\\Details\\0", "Name"), "Alice");
  EXPECT_EQ(Cell("Bob", kColumnQuickTransfer), "");

  Trigger(kIntercomButton);
  Trigger(kQuickTransfer);
  EXPECT_EQ(Cell("Alice", kColumnIntercom), "");
  EXPECT_EQ(Cell("Alice", kColumnQuickTransfer), "");
  EXPECT_EQ(Machine("AutoIntercom\\Details\\0", "Name"), "<absent>");
  EXPECT_EQ(Machine("AutoIntercom\\Details", "MaxID"), "1") << "MaxID never goes down";

  // With the address book as the quick-transfer list every row says so.
  settings.Write(setting::kUseAddressBook, true);
  Book().ReloadList(0);
  EXPECT_EQ(Cell("Alice", kColumnQuickTransfer), "Y");
  EXPECT_EQ(Cell("Bob", kColumnQuickTransfer), "Y");
  test::SaveShot(*W(), "address_book");
}

TEST_F(ContactsUiTest, ClosingSavesThePlacementAndTheNextOpenRestoresIt) {
  Book();
  W()->resize(600, 400);
  W()->move(200, 120);
  Trigger(kClose);
  EXPECT_FALSE(Book().isOpen());
  EXPECT_EQ(settings.ReadUserInt("AddressDialog", "Width", 0), 600);
  EXPECT_EQ(settings.ReadUserInt("AddressDialog", "Height", 0), 400);
  EXPECT_EQ(settings.ReadUserInt("AddressDialog", "X", 0), 200);
  EXPECT_EQ(settings.ReadUserText("AddressDialog", "Maximized", ""), "0");
  Book().Open(nullptr);
  EXPECT_EQ(W()->size(), QSize(600, 400));
  EXPECT_EQ(W()->pos(), QPoint(200, 120));
}

// ------------------------------------------------------- list dialogs

TEST_F(ContactsUiTest, AutoIntercomDialogWarnsAtTheFieldsAndStoresTheItem) {
  using namespace auto_intercom_id;
  AutoIntercomList(settings).Save(-1, {"A", "201", false, 0});
  uint32_t captured = 0;
  AutoIntercomDialog dialog(settings, -1, "202", prompts, [&](QWidget*) { return captured; });
  CreateModeless(dialog, nullptr, AutoIntercomDialog::Template)->show();
  QWidget* w = dialog.window();
  EXPECT_EQ(w->windowTitle(), "Add New Auto Intercom");
  test::SaveShot(*w, "auto_intercom_dialog");
  EXPECT_EQ(FindControl<QLineEdit>(w, kNumber)->text(), "202");
  EXPECT_EQ(FindControl<QLabel>(w, kKeyText)->text(), kNoKeyText);
  EXPECT_FALSE(FindControl(w, kChangeKey)->isEnabled());

  struct Step {
    const char* name;
    const char* number;
    bool useKey;
    uint32_t key;  // captured with "Change Key" (0: none pressed)
    std::string warning;
    std::string told;
  };
  const Step steps[] = {
      {"", "202", false, 0, "Name Required: Please enter the initial of the person you want to have auto intercom with.", ""},
      {"a", "202", false, 0, "", "Existing Intercom: The intercom button for this contact already exists."},
      {"B", "", false, 0, "Number Required: Please enter the number of the person you want to have auto intercom with.", ""},
      {"B", "202", true, 0, "Hot-key Required: Please click here to assign the hot-key.", ""},
  };
  for (const Step& s : steps) {
    told.clear();
    for (BalloonTip* b : w->findChildren<BalloonTip*>()) b->close();
    Type(w, kName, s.name);
    Type(w, kNumber, s.number);
    FindControl<QCheckBox>(w, kUseKey)->setChecked(s.useKey);
    dialog.Command(kUseKey, kNotifyClicked);
    dialog.Command(kIdOk, kNotifyClicked);
    ASSERT_NE(dialog.window(), nullptr) << s.name;
    EXPECT_EQ(Warning(w), s.warning) << s.name;
    EXPECT_EQ(told.empty() ? "" : told[0], s.told) << s.name;
  }
  EXPECT_TRUE(FindControl(w, kChangeKey)->isEnabled());
  captured = kKeyCtrl | kKeyShift | 0x74;  // Ctrl+Shift+F5
  QTest::mouseClick(FindControl<QAbstractButton>(w, kChangeKey), Qt::LeftButton);
  EXPECT_EQ(FindControl<QLabel>(w, kKeyText)->text(), "Ctrl+Shift+F5");
  dialog.Command(kIdOk, kNotifyClicked);
  EXPECT_EQ(dialog.window(), nullptr);
  EXPECT_EQ(Machine("AutoIntercom\\Details\\1", "Name"), "B");
  EXPECT_EQ(Machine("AutoIntercom\\Details\\1", "Number"), "202");
  EXPECT_EQ(Machine("AutoIntercom\\Details\\1", "UseKey"), "1");
  EXPECT_EQ(Machine("AutoIntercom\\Details\\1", "Key"), std::to_string(0x60074));

  // Editing without "Change Key" keeps the stored key.
  AutoIntercomDialog edit(settings, 1, "", prompts, [](QWidget*) { return 0u; });
  CreateModeless(edit, nullptr, AutoIntercomDialog::Template)->show();
  EXPECT_EQ(edit.window()->windowTitle(), "Auto Intercom");
  EXPECT_EQ(FindControl<QLabel>(edit.window(), kKeyText)->text(), "Ctrl+Shift+F5");
  Type(edit.window(), kNumber, "203");
  QTest::mouseClick(FindControl<QAbstractButton>(edit.window(), kChangeKey), Qt::LeftButton);  // cancelled
  edit.Command(kIdOk, kNotifyClicked);
  EXPECT_EQ(edit.window(), nullptr);
  EXPECT_EQ(Machine("AutoIntercom\\Details\\1", "Number"), "203");
  EXPECT_EQ(Machine("AutoIntercom\\Details\\1", "Key"), std::to_string(0x60074));
}

TEST_F(ContactsUiTest, QuickTransferDialogNeedsANumberAndRefusesADuplicate) {
  using namespace quick_transfer_id;
  QuickTransferList(settings).Save(-1, {"Ann", "301"});
  QuickTransferDialog dialog(settings, -1, "ann", "", prompts);
  CreateModeless(dialog, nullptr, QuickTransferDialog::Template)->show();
  QWidget* w = dialog.window();
  EXPECT_EQ(w->windowTitle(), "Add Quick Transfer");
  EXPECT_EQ(FindControl<QLineEdit>(w, kName)->text(), "ann");
  dialog.Command(kIdOk, kNotifyClicked);
  EXPECT_EQ(Warning(w), "Number Required: Please enter the number of the person you want to add to the quick "
                        "transfer list.");
  Type(w, kNumber, "301");
  dialog.Command(kIdOk, kNotifyClicked);
  EXPECT_EQ(told, std::vector<std::string>{"Existing Contact: This contact details already exists in your quick "
                                           "transfer list."});
  Type(w, kName, "");
  dialog.Command(kIdOk, kNotifyClicked);
  EXPECT_EQ(dialog.window(), nullptr) << "the name may be empty";
  EXPECT_EQ(Machine("QuickTransfer\\Details\\1", "Number"), "301");
  EXPECT_EQ(Machine("QuickTransfer\\Details\\1", "Name"), "");
}

TEST_F(ContactsUiTest, QuickTransferListDialogEditsAtOnceAndOkStoresTheAddressBookChoice) {
  using quick_transfer_list_id::kAdd;
  using quick_transfer_list_id::kRemove;
  using quick_transfer_list_id::kUseAddressBook;
  constexpr int kItems = quick_transfer_list_id::kList, kEditItem = quick_transfer_list_id::kEdit;
  QuickTransferList(settings).Save(-1, {"Ann", "301"});
  QuickTransferList(settings).Save(-1, {"", "302"});
  QuickTransferListDialog dialog(settings, prompts);
  CreateModeless(dialog, nullptr, [&](QWidget& w) { dialog.Template(w); })->show();
  QWidget* w = dialog.window();
  auto* useBook = FindControl<QCheckBox>(w, kUseAddressBook);
  EXPECT_TRUE(useBook->isChecked()) << "a phone that never chose uses the address book";
  for (int id : {kItems, kAdd, kEditItem, kRemove}) EXPECT_FALSE(FindControl(w, id)->isEnabled()) << id;
  QTest::mouseClick(useBook, Qt::LeftButton);
  EXPECT_TRUE(FindControl(w, kAdd)->isEnabled());
  EXPECT_FALSE(FindControl(w, kRemove)->isEnabled()) << "no row selected";
  ASSERT_EQ(dialog.list()->topLevelItemCount(), 2);
  EXPECT_EQ(dialog.list()->topLevelItem(1)->text(1), "302");
  test::SaveShot(*w, "quick_transfer_list_dialog");

  dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
  EXPECT_TRUE(FindControl(w, kRemove)->isEnabled());
  QTest::mouseClick(FindControl<QAbstractButton>(w, kRemove), Qt::LeftButton);
  ASSERT_EQ(dialog.list()->topLevelItemCount(), 1);
  EXPECT_EQ(Machine("QuickTransfer\\Details\\0", "Number"), "<absent>") << "removed at once, without asking";

  WhenModal([](QWidget* item) {
    EXPECT_EQ(item->windowTitle(), "Add Quick Transfer");
    Type(item, quick_transfer_id::kName, "Cy");
    Type(item, quick_transfer_id::kNumber, "303");
    QTest::mouseClick(FindControl<QAbstractButton>(item, kIdOk), Qt::LeftButton);
  });
  QTest::mouseClick(FindControl<QAbstractButton>(w, kAdd), Qt::LeftButton);
  ASSERT_EQ(dialog.list()->topLevelItemCount(), 2);
  EXPECT_EQ(dialog.list()->topLevelItem(0)->text(0), "Cy") << "the free number 0 comes first";

  dialog.Command(kIdCancel, kNotifyClicked);
  EXPECT_EQ(settings.ReadUserText("Settings", "UseAddressBook", "<absent>"), "<absent>");
  EXPECT_EQ(QuickTransferList(settings).Items().size(), 2u) << "Cancel undoes nothing";

  QuickTransferListDialog again(settings, prompts);
  CreateModeless(again, nullptr, [&](QWidget& w2) { again.Template(w2); })->show();
  QTest::mouseClick(FindControl<QCheckBox>(again.window(), kUseAddressBook), Qt::LeftButton);
  again.Command(kIdOk, kNotifyClicked);
  EXPECT_EQ(settings.ReadUserText("Settings", "UseAddressBook", "<absent>"), "0");
}

}  // namespace
}  // namespace telvano
