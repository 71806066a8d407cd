// The auto-intercom and quick-transfer lists over a real settings store:
// the dialogs' checks in their order, where items are stored and how the
// address book's toggles add and remove them.
#include <gtest/gtest.h>

#include "contacts/auto_intercom_list.h"
#include "contacts/contact_marks.h"
#include "contacts/quick_transfer_list.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "support/test_env.h"

namespace telvano {
namespace {

class ContactListsTest : public ::testing::Test {
 protected:
  std::string Machine(int item, const char* list, const char* value) {
    return settings.ReadMachineText(std::string(list) + "\\Details\\" + std::to_string(item), value, "<absent>");
  }
  int MaxId(const char* list) { return settings.ReadMachineInt(std::string(list) + "\\Details", "MaxID", -1); }

  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  AutoIntercomList intercom{settings};
  QuickTransferList transfer{settings};
};

TEST_F(ContactListsTest, AutoIntercomDialogChecksInOrderAndStoresAllFourValues) {
  using R = AutoIntercomList::SaveResult;
  ASSERT_EQ(intercom.Save(-1, {"A", "201", true, 0x20000 | 0x74}), R::kSaved);
  struct Case {
    int position;
    AutoIntercomItem item;
    R result;
  };
  const Case cases[] = {
      {-1, {"", "", true, 0}, R::kNameRequired},
      {-1, {"a", "", false, 0}, R::kExistingIntercom},  // the name differs only in case
      {-1, {"B", "", false, 0}, R::kNumberRequired},
      {-1, {"B", "202", true, 0}, R::kHotKeyRequired},
      {0, {"a", "201", false, 0}, R::kSaved},  // editing keeps its own name
  };
  for (const Case& c : cases) EXPECT_EQ(intercom.Save(c.position, c.item), c.result) << c.item.name;
  EXPECT_EQ(Machine(0, "AutoIntercom", "Name"), "a");
  EXPECT_EQ(Machine(0, "AutoIntercom", "Number"), "201");
  EXPECT_EQ(Machine(0, "AutoIntercom", "UseKey"), "0");
  EXPECT_EQ(Machine(0, "AutoIntercom", "Key"), "0");
  EXPECT_EQ(intercom.Items().size(), 1u) << "refused items write nothing";
  EXPECT_EQ(MaxId("AutoIntercom"), 1);
}

TEST_F(ContactListsTest, ANewItemTakesTheFirstGapAndMaxIdStays) {
  for (const char* n : {"A", "B", "C"}) ASSERT_EQ(intercom.Save(-1, {n, "1", false, 0}), AutoIntercomList::SaveResult::kSaved);
  intercom.Remove(1);
  EXPECT_EQ(intercom.At(1)->name, "C");
  ASSERT_EQ(intercom.Save(-1, {"D", "4", true, 0x75}), AutoIntercomList::SaveResult::kSaved);
  EXPECT_EQ(Machine(1, "AutoIntercom", "Name"), "D");
  EXPECT_EQ(Machine(1, "AutoIntercom", "Key"), "117");
  EXPECT_EQ(MaxId("AutoIntercom"), 3);
  std::vector<std::string> names;
  for (const AutoIntercomItem& i : intercom.Items()) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "D", "C"}));
}

TEST_F(ContactListsTest, QuickTransferDialogRequiresANumberAndRefusesARepeatedPair) {
  using R = QuickTransferList::SaveResult;
  EXPECT_EQ(transfer.Save(-1, {"Ann", ""}), R::kNumberRequired);
  EXPECT_EQ(transfer.Save(-1, {"", "300"}), R::kSaved);
  EXPECT_EQ(transfer.Save(-1, {"Ann", "301"}), R::kSaved);
  EXPECT_EQ(transfer.Save(-1, {"ANN", "301"}), R::kExistingContact);
  EXPECT_EQ(transfer.Save(-1, {"Bea", "301"}), R::kSaved) << "only number and name together must differ";
  EXPECT_EQ(transfer.Save(1, {"Ann", "302"}), R::kSaved);
  EXPECT_EQ(Machine(1, "QuickTransfer", "Number"), "302");
  EXPECT_EQ(Machine(0, "QuickTransfer", "Name"), "");
  EXPECT_EQ(Machine(0, "QuickTransfer", "UseKey"), "<absent>");
  EXPECT_EQ(QuickTransferMenuText(*transfer.At(0)), "300");
  EXPECT_EQ(QuickTransferMenuText(*transfer.At(1)), "Ann <302>");
}

TEST_F(ContactListsTest, AddressBookTogglesAddThenRemoveTheContactsItem) {
  EXPECT_TRUE(intercom.Toggle("Alice", "201"));
  EXPECT_TRUE(intercom.HasName("ALICE"));
  EXPECT_EQ(Machine(0, "AutoIntercom", "UseKey"), "0");
  EXPECT_FALSE(intercom.Toggle("alice", "999")) << "the name alone finds the button";
  EXPECT_TRUE(intercom.Items().empty());

  EXPECT_TRUE(transfer.Toggle("Alice", "201"));
  EXPECT_TRUE(transfer.Contains("201", "alice"));
  // A second item with the contact's number; the toggle removes the first
  // item whose number or name matches.
  ASSERT_EQ(transfer.Save(-1, {"Other", "201"}), QuickTransferList::SaveResult::kSaved);
  EXPECT_FALSE(transfer.Toggle("Alice", "201"));
  ASSERT_EQ(transfer.Items().size(), 1u);
  EXPECT_EQ(transfer.Items()[0].name, "Other");
  EXPECT_TRUE(transfer.Toggle("Alice", "201")) << "the pair is missing again, so it is added";
}

TEST_F(ContactListsTest, ContactsAreMarkedByNameForIntercomAndByNumberAndNameForTransfer) {
  intercom.Toggle("ALICE", "999");
  transfer.Toggle("bob", "SIP:B@X");
  transfer.Toggle("Carol", "other");
  const std::vector<ContactRecord> contacts = {
      {0, 0, "Alice", "201", ""}, {1, 1, "Bob", "sip:b@x", ""}, {2, 2, "Carol", "203", ""}};
  struct Case {
    bool useAddressBook;
    std::vector<bool> intercom, quick;
  };
  const Case cases[] = {
      {false, {true, false, false}, {false, true, false}},
      {true, {true, false, false}, {true, true, true}},
  };
  for (const Case& c : cases) {
    settings.Write(setting::kUseAddressBook, c.useAddressBook);
    const std::vector<ContactMarks> marks = MarkContacts(settings, contacts);
    ASSERT_EQ(marks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(marks[i].intercom, c.intercom[i]) << i;
      EXPECT_EQ(marks[i].quickTransfer, c.quick[i]) << i << " use book " << c.useAddressBook;
    }
  }
}

TEST(SplitDialText, NameAndNumberOfADialBoxEntry) {
  struct Case {
    const char* text;
    const char* name;
    const char* number;
  };
  const Case cases[] = {
      {"Bob <300>", "Bob", "300"},
      {" Bob <300>", "Bob", "300"},
      {"300", "", "300"},
      {"<sip:a@b>", "", "sip:a@b"},
      {"Eve <301", "Eve", "301"},
  };
  for (const Case& c : cases) {
    QuickTransferItem item = SplitDialText(c.text);
    EXPECT_EQ(item.name, c.name) << c.text;
    EXPECT_EQ(item.number, c.number) << c.text;
  }
}

}  // namespace
}  // namespace telvano
