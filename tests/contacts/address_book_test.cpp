#include "contacts/address_book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs/files.h"
#include "support/test_env.h"

namespace telvano {
namespace {

class AddressBookTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  AddressBook book_{dir_ / "data/contacts.ini"};
};

TEST_F(AddressBookTest, MissingFileIsEmptyAndTheFirstContactCreatesIt) {
  EXPECT_EQ(book_.Count(), 0);
  EXPECT_EQ(book_.Add("Alice", "201", ""), 0);
  EXPECT_EQ(test::ReadFile(book_.path()), "[contacts]\nentry0id=0\nentry0name=Alice\nentry0phone=201\nentrycount=1\n");
}

TEST_F(AddressBookTest, SaveRefusesAnotherContactsNameWithTheDialogsMessage) {
  ASSERT_EQ(book_.Add("Alice", "201", ""), 0);
  ASSERT_EQ(book_.Add("Bob", "202", ""), 1);
  using R = AddressBook::SaveResult;
  EXPECT_EQ(book_.Save(-1, "ALICE", "203", ""), R::kExistingName);
  EXPECT_EQ(book_.Save(1, "alice", "", ""), R::kExistingName);
  EXPECT_EQ(book_.Save(-1, "", "203", ""), R::kNameRequired);
  EXPECT_EQ(book_.Save(0, "ALICE", "201", "a@example.com"), R::kSaved);
  EXPECT_EQ(book_.Save(-1, "Carol", "", ""), R::kSaved);
  EXPECT_EQ(book_.Read().NameOf(0), "ALICE");
  EXPECT_EQ(book_.Count(), 3);
  EXPECT_STREQ(kExistingNameMessage,
               "There is another contact with the same name already exists. Please use another name.");
}

TEST_F(AddressBookTest, AFileThatCannotBeReadIsNeverReplaced) {
  // Larger than the reader takes: shown empty, and a new contact must not
  // overwrite it with a file holding that contact alone.
  std::string big = "[contacts]\nentrycount=1\nentry0name=Alice\n;" + std::string(kMaxContactsFileBytes, 'x') + "\n";
  platform::MakeDirectories(dir_ / "data", 0700);
  test::WriteFile(book_.path(), big);
  EXPECT_EQ(book_.Count(), 0);
  EXPECT_EQ(book_.Add("Bob", "", ""), -1);
  EXPECT_EQ(book_.Save(-1, "Bob", "", ""), AddressBook::SaveResult::kNotWritten);
  EXPECT_EQ(test::ReadFile(book_.path()).size(), big.size());
}

}  // namespace
}  // namespace telvano
