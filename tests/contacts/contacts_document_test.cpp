#include "contacts/contacts_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvano {
namespace {

// Written by hand as another program (or a person) leaves such a file:
// CRLF line ends, blanks, a comment, a section of its own, keys this
// program does not use, a quoted value and mixed-case key names.
constexpr const char* kFixture =
    "; kept by hand\r\n"
    "[other]\r\n"
    "colour=blue\r\n"
    "\r\n"
    "[Contacts]\r\n"
    "entry0id=0\r\n"
    "entry0name = Alice Smith \r\n"
    "entry0phone=201\r\n"
    "entry0email=alice@example.com\r\n"
    "entry0company=Acme\r\n"
    "EntryCount=3\r\n"
    "entry1id=1\r\n"
    "entry1name=\"Bob\"\r\n"
    "entry1phone=sip:bob@example.com\r\n"
    "entry2id=2\r\n"
    "entry2name=Carol\r\n"
    "entry2company=Initech\r\n"
    "sortedby=name\r\n";

std::vector<std::string> Names(const ContactsDocument& doc) {
  std::vector<std::string> out;
  for (const ContactRecord& c : doc.Contacts()) out.push_back(c.name);
  return out;
}

TEST(ContactsDocumentTest, HandWrittenFileReadsAndRoundTripsByteForByte) {
  ContactsDocument doc = ContactsDocument::Parse(kFixture);
  EXPECT_EQ(doc.Serialize(), kFixture);
  ASSERT_EQ(doc.Count(), 3);
  EXPECT_EQ(Names(doc), (std::vector<std::string>{"Alice Smith", "Bob", "Carol"}));
  EXPECT_EQ(doc.PhoneOf(1), "sip:bob@example.com");
  EXPECT_EQ(doc.EmailOf(0), "alice@example.com");
  EXPECT_EQ(doc.EmailOf(1), "");
  EXPECT_EQ(doc.IdAt(2), 2);
}

TEST(ContactsDocumentTest, ChangesTouchOnlyTheirKeys) {
  ContactsDocument doc = ContactsDocument::Parse(kFixture);
  ASSERT_TRUE(doc.Update(1, "Robert", "", "bob@example.com"));
  std::string text = doc.Serialize();
  // The other lines are as written, the changed ones in the file's line ends.
  EXPECT_NE(text.find("entry0name = Alice Smith \r\nentry0phone=201\r\n"), std::string::npos);
  EXPECT_NE(text.find("[other]\r\ncolour=blue\r\n"), std::string::npos);
  EXPECT_NE(text.find("entry1name=Robert\r\nentry1phone=\r\n"), std::string::npos);
  // A key the section did not have goes after its last key.
  EXPECT_NE(text.find("sortedby=name\r\nentry1email=bob@example.com\r\n"), std::string::npos);
  EXPECT_EQ(ContactsDocument::Parse(text).PhoneOf(1), "");
}

TEST(ContactsDocumentTest, AddAppendsWithTheSmallestFreeIdAndSkipsEmptyKeys) {
  ContactsDocument doc = ContactsDocument::Parse("");
  EXPECT_EQ(doc.Add("Alice", "201", ""), 0);
  EXPECT_EQ(doc.Add("Bob", "", "bob@example.com"), 1);
  EXPECT_EQ(doc.Serialize(),
            "[contacts]\nentry0id=0\nentry0name=Alice\nentry0phone=201\nentrycount=2\n"
            "entry1id=1\nentry1name=Bob\nentry1email=bob@example.com\n");
  // Ids 0 and 2 in use: the new contact is labelled 1, at position 2.
  doc = ContactsDocument::Parse("[contacts]\nentrycount=2\nentry0id=2\nentry0name=A\nentry1id=0\nentry1name=B\n");
  EXPECT_EQ(doc.Add("C", "3", ""), 2);
  EXPECT_EQ(doc.IdAt(2), 1);
  EXPECT_EQ(doc.NameOf(2), "C");
  EXPECT_EQ(doc.NameOf(0), "A");
}

TEST(ContactsDocumentTest, RemoveMovesLaterContactsDownWithAllTheirKeys) {
  struct Case {
    int remove;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{0, {"Bob", "Carol"}}, Case{1, {"Alice Smith", "Carol"}}, Case{2, {"Alice Smith", "Bob"}}}) {
    SCOPED_TRACE(c.remove);
    ContactsDocument doc = ContactsDocument::Parse(kFixture);
    ASSERT_TRUE(doc.Remove(c.remove));
    ContactsDocument again = ContactsDocument::Parse(doc.Serialize());
    EXPECT_EQ(again.Count(), 2);
    EXPECT_EQ(Names(again), c.names);
    for (int p = 0; p < 2; ++p) EXPECT_EQ(again.IdAt(p), p);
    std::string text = doc.Serialize();
    EXPECT_EQ(text.find("entry2"), std::string::npos) << text;
    // Carol's own key went down with her; the removed contact's went.
    if (c.remove < 2) {
      EXPECT_NE(text.find("entry1company=Initech"), std::string::npos);
    }
    EXPECT_EQ(text.find("Acme") == std::string::npos, c.remove == 0);
    EXPECT_NE(text.find("sortedby=name"), std::string::npos);
  }
  ContactsDocument one = ContactsDocument::Parse("");
  one.Add("Alice", "201", "a@example.com");
  ASSERT_TRUE(one.Remove(0));
  EXPECT_EQ(one.Serialize(), "[contacts]\nentrycount=0\n");
  EXPECT_FALSE(one.Remove(0));
}

TEST(ContactsDocumentTest, DuplicateNamesIgnoreCaseButNotTheContactItself) {
  ContactsDocument doc = ContactsDocument::Parse(kFixture);
  EXPECT_TRUE(doc.NameTaken("alice smith", -1));
  EXPECT_TRUE(doc.NameTaken("BOB", 0));
  EXPECT_FALSE(doc.NameTaken("ALICE SMITH", 0));  // renaming to itself in other case
  EXPECT_FALSE(doc.NameTaken("Dave", -1));
}

TEST(ContactsDocumentTest, DamagedFilesShowWhatCanBeReadAndKeepTheRest) {
  const std::string longName(100000, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"cut short", "[contacts]\nentrycount=3\nentry0id=0\nentry0name=Alice\nentry1id=1\nentry1na", {"Alice"}},
      {"count lost", "[contacts]\nentry0id=0\nentry0name=Alice\nentry1id=1\nentry1name=Bob\n", {"Alice", "Bob"}},
      {"count too small", "[contacts]\nentrycount=1\nentry0name=Alice\nentry1name=Bob\n", {"Alice", "Bob"}},
      {"a hole", "[contacts]\nentrycount=3\nentry0name=Alice\nentry2name=Carol\n", {"Alice", "Carol"}},
      {"a key twice", "[contacts]\nentrycount=1\nentry0name=Alice\nentry0name=Eve\n", {"Alice"}},
      {"huge count", "[contacts]\nentrycount=2147483647\nentry0name=Alice\n", {"Alice"}},
      {"long line", "[contacts]\nentrycount=2\nentry0name=" + longName + "\nentry1name=Bob\n",
       {std::string(kMaxContactTextRead, 'x'), "Bob"}},
      {"garbage", std::string("[contacts]\nentrycount=2\nentry0name=Al\x01\x7f\xff\xc3(ice\n") +
                      std::string("\0\x9c\xfe\n", 4) + "entry1name=Bob\n",
       {"Al(ice", "Bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContactsDocument doc = ContactsDocument::Parse(c.text);
    EXPECT_EQ(doc.Serialize(), c.text);
    EXPECT_EQ(Names(doc), c.names);
    // A new contact never lands on a key that is already there, and the
    // others are still there afterwards.
    int at = doc.Add("Zed", "9", "");
    ContactsDocument again = ContactsDocument::Parse(doc.Serialize());
    std::vector<std::string> expected = c.names;
    expected.push_back("Zed");
    EXPECT_EQ(Names(again), expected);
    EXPECT_EQ(again.NameOf(at), "Zed");
  }
}

}  // namespace
}  // namespace telvano
