#include "platform/hive/hive_document.h"

#include <gtest/gtest.h>

namespace telvano::platform {
namespace {

constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\SIP";

struct ReadCase {
  const char* line;         // one line below the SIP section header
  const char* name;         // value asked for
  const char* expected;     // nullptr: absent
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.line; }

class HiveReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HiveReadTest, ReadsValueLine) {
  const ReadCase& c = GetParam();
  std::string text = std::string("REGEDIT4\n\n[") + kKey + "]\n" + c.line + "\n";
  std::optional<std::string> v = HiveDocument::Parse(text).Get(kKey, c.name);
  if (c.expected) {
    ASSERT_TRUE(v.has_value()) << c.line;
    EXPECT_EQ(*v, c.expected);
  } else {
    EXPECT_FALSE(v.has_value()) << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HiveReadTest,
    ::testing::Values(ReadCase{"\"Port\"=\"5069\"", "Port", "5069"},
                      ReadCase{"\"Port\"=\"5069\"", "PORT", "5069"},  // names ignore case
                      ReadCase{"\"Path\"=\"C:\\\\Tones\\\\\\\"x\\\"\"", "Path", "C:\\Tones\\\"x\""},
                      ReadCase{"\"Path\"=\"C:\\Tones\"", "Path", "C:\\Tones"},  // lone backslash kept
                      ReadCase{"\"Empty\"=\"\"", "Empty", ""},
                      ReadCase{"\"Count\"=dword:0000000a", "Count", "10"},
                      ReadCase{"\"Count\"=dword:ffffffff", "Count", "4294967295"},
                      ReadCase{"\"Count\"=dword:xyz", "Count", nullptr},
                      ReadCase{"\"Bin\"=hex:01,02", "Bin", nullptr},
                      ReadCase{"\"Open\"=\"no end", "Open", nullptr},
                      ReadCase{"\"Tail\"=\"x\" junk", "Tail", nullptr},
                      ReadCase{"Port=5069", "Port", nullptr},
                      ReadCase{"\"Win\"=\"crlf\"\r", "Win", "crlf"}));

TEST(HiveDocument, KeysIgnoreCaseAndTheLaterDuplicateWins) {
  HiveDocument doc = HiveDocument::Parse(
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\Sip]\n\"Port\"=\"1\"\n"
      "\n[hkey_current_user\\software\\orrisfield\\telvano\\SIP]\n\"port\"=\"2\"\n");
  EXPECT_EQ(doc.Get(kKey, "Port").value_or("?"), "2");
  doc.Set(kKey, "Port", "3");
  EXPECT_EQ(HiveDocument::Parse(doc.Serialize()).Get(kKey, "Port").value_or("?"), "3");
  EXPECT_TRUE(doc.Delete(kKey, "PORT"));
  EXPECT_FALSE(HiveDocument::Parse(doc.Serialize()).Get(kKey, "Port").has_value());
}

TEST(HiveDocument, GarbageReadsEmptyAndSurvivesARewriteVerbatim) {
  const std::string garbage = "\x01\x02 not a hive\n; comment\n\"Bin\"=hex:00,ff\n[-HKEY_X]\n\"Gone\"=\"1\"\n\xff\xfe";
  HiveDocument doc = HiveDocument::Parse(garbage);
  EXPECT_FALSE(doc.Get(kKey, "Port").has_value());
  doc.Set(kKey, "Port", "5069");
  std::string out = doc.Serialize();
  // Every line of the original is still there, unchanged and in order.
  EXPECT_EQ(out.rfind(garbage, 0), 0u) << out;
  EXPECT_EQ(HiveDocument::Parse(out).Get(kKey, "Port").value_or("?"), "5069");
}

TEST(HiveDocument, WritesEscapedTextThatReadsBack) {
  HiveDocument doc;
  const std::string tricky = "a\\b\"c\" [x] = \"";
  doc.Set(kKey, "Text", tricky);
  doc.Set(kKey, "Lines", "one\ntwo\r\n");
  doc.Set("HKEY_CURRENT_USER\\Other", "K", "v");
  std::string out = doc.Serialize();
  EXPECT_EQ(out.rfind("REGEDIT4\n\n[", 0), 0u) << out;
  HiveDocument back = HiveDocument::Parse(out);
  EXPECT_EQ(back.Get(kKey, "Text").value_or("?"), tricky);
  EXPECT_EQ(back.Get(kKey, "Lines").value_or("?"), "one two  ");  // the format carries no line breaks
  EXPECT_EQ(back.Values().size(), 3u);
}

TEST(HiveDocument, NewValueGoesIntoItsSectionBeforeTheBlankLine) {
  HiveDocument doc = HiveDocument::Parse("REGEDIT4\n\n[A]\n\"x\"=\"1\"\n\n[B]\n\"y\"=\"2\"\n");
  doc.Set("A", "z", "3");
  EXPECT_EQ(doc.Serialize(), "REGEDIT4\n\n[A]\n\"x\"=\"1\"\n\"z\"=\"3\"\n\n[B]\n\"y\"=\"2\"\n");
}

TEST(HiveDocument, SubkeysOfAKey) {
  HiveDocument doc = HiveDocument::Parse("[L\\Details]\n[L\\Details\\0]\n[l\\details\\2\\Deep]\n[L\\Details\\x]\n[L\\Other]\n");
  EXPECT_EQ(doc.SubkeyNames("L\\Details"), (std::vector<std::string>{"0", "2", "x"}));
  EXPECT_TRUE(doc.HasKey("L\\DETAILS\\2"));
  EXPECT_FALSE(doc.HasKey("L\\Details\\1"));
}

}  // namespace
}  // namespace telvano::platform
