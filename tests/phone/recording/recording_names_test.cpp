#include "phone/recording/recording_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/settings_keys.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano {
namespace {

const LocalTime kStart{2007, 3, 2, 14, 5, 0};

TEST(RecordingNames, FileNameOfBobAt1405On2March2007) {
  const std::string callName = RecordingCallName("Bob", "10.0.0.5");
  EXPECT_EQ(callName, "\"Bob\" 10.0.0.5");
  EXPECT_EQ(RecordingFileStem(kStart, callName), "2007-03-02 14-05 Bob 10005");
  test::TempDir dir;
  EXPECT_EQ(RecordingFilePath(dir.path(), RecordingFileStem(kStart, callName)),
            dir.path() + "/2007-03-02 14-05 Bob 10005.wav");
}

struct HostileCase {
  const char* label;
  std::string name;
  std::string number;
  std::string expectedStem;  // empty: only the safety checks
};

class HostileRecordingNames : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRecordingNames, StayInsideTheFolderAsOneSafeName) {
  const HostileCase& c = GetParam();
  test::TempDir dir;
  const std::string folder = dir.path() + "/Telvano";
  const std::string stem = RecordingFileStem(kStart, RecordingCallName(c.name, c.number));
  const std::string path = RecordingFilePath(folder, stem);
  ASSERT_FALSE(path.empty());
  const std::filesystem::path p(path);
  EXPECT_EQ(p.parent_path().string(), folder);
  const std::string file = p.filename().string();
  EXPECT_EQ(file.rfind("2007-03-02 14-05 ", 0), 0u) << file;
  EXPECT_EQ(file.substr(file.size() - 4), ".wav");
  EXPECT_EQ(file.find('/'), std::string::npos);
  EXPECT_EQ(file.find('\\'), std::string::npos);
  EXPECT_EQ(file.find(".."), std::string::npos);
  EXPECT_EQ(std::count(file.begin(), file.end(), '.'), 1);
  for (unsigned char ch : file) EXPECT_TRUE(ch >= 32 && ch < 128) << static_cast<int>(ch);
  EXPECT_LE(file.size(), kMaxFileNameBytes);
  EXPECT_LE(path.size(), kMaxRecordingPath);
  if (!c.expectedStem.empty()) {
    EXPECT_EQ(file, c.expectedStem + ".wav");
  }
  // The name can really be made there.
  std::filesystem::create_directories(folder);
  test::WriteFile(path, "x");
  EXPECT_TRUE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileRecordingNames,
    ::testing::Values(
        HostileCase{"DotDotSlash", "../../x", "../../../etc/passwd", "2007-03-02 14-05 x etcpasswd"},
        HostileCase{"Slashes", "a/b", "c\\d", "2007-03-02 14-05 ab cd"},
        HostileCase{"ControlCharacters", std::string("a\x01\nb\tc\x1f\x7f", 8), "1", "2007-03-02 14-05 abc 1"},
        HostileCase{"LeadingDash", "-rf", "--help", "2007-03-02 14-05 -rf --help"},
        HostileCase{"Reserved", "<a>:*?|\"", "x", "2007-03-02 14-05 a x"},
        HostileCase{"HighBytes", "J\xc3\xbcrgen", "\xff\xfe", "2007-03-02 14-05 Jrgen "},
        HostileCase{"ThousandCharacters", std::string(1000, 'n'), std::string(1000, '9'), ""},
        HostileCase{"ThousandDots", std::string(1000, '.'), "..", "2007-03-02 14-05  "}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RecordingNames, LongFolderCutsTheNameButKeepsTheExtension) {
  test::TempDir dir;
  const std::string folder = dir.path() + "/" + std::string(200 - dir.path().size(), 'f');
  const std::string path = RecordingFilePath(folder, RecordingFileStem(kStart, RecordingCallName("Bob", "1")));
  ASSERT_FALSE(path.empty());
  EXPECT_LE(path.size(), kMaxRecordingPath);
  EXPECT_EQ(path.substr(path.size() - 4), ".wav");
  // A folder that leaves no room for a name gives none.
  EXPECT_EQ(RecordingFilePath(dir.path() + "/" + std::string(250, 'f'), "2007-03-02 14-05 x"), "");
}

TEST(RecordingNames, ASecondRecordingInTheSameMinuteGetsItsOwnFile) {
  test::TempDir dir;
  const std::string stem = "2007-03-02 14-05 Bob 1";
  const std::string first = RecordingFilePath(dir.path(), stem);
  test::WriteFile(first, "1");
  const std::string second = RecordingFilePath(dir.path(), stem);
  EXPECT_EQ(second, dir.path() + "/2007-03-02 14-05 Bob 1 (2).wav");
  test::WriteFile(second, "2");
  EXPECT_EQ(RecordingFilePath(dir.path(), stem), dir.path() + "/2007-03-02 14-05 Bob 1 (3).wav");
}

TEST(RecordingNames, FolderIsTheSettingOrTelvanoInTheDocuments) {
  test::MemorySettings settings;
  EXPECT_EQ(RecordingsFolder(settings, "/home/u/Documents"), "/home/u/Documents/Telvano");
  EXPECT_EQ(RecordingsFolder(settings, ""), "");
  settings.Write(setting::kRecorderFolder, "/data/calls/");
  EXPECT_EQ(RecordingsFolder(settings, "/home/u/Documents"), "/data/calls");
}

}  // namespace
}  // namespace telvano
