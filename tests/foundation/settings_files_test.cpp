#include "foundation/settings_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/crypto/credential_protection.h"
#include "support/test_env.h"

namespace telvano {
namespace {

struct FilesCase {
  const char* name;
  std::function<void(const HomePaths&)> make;
  const char* refusal;  // part of the refusal; nullptr: the phone starts
  const char* notice;   // part of the first notice; nullptr: none
};

class SettingsFilesTest : public ::testing::TestWithParam<FilesCase> {};

TEST_P(SettingsFilesTest, SaysWhatIsWrongWithTheSettingsFiles) {
  test::TempDir dir;
  const HomePaths paths = HomePaths::Under(dir.path());
  GetParam().make(paths);
  const SettingsFilesReport report = CheckSettingsFiles(paths);
  if (GetParam().refusal) {
    EXPECT_NE(report.refusal.find(GetParam().refusal), std::string::npos) << report.refusal;
    EXPECT_NE(report.refusal.find(paths.userHive), std::string::npos);
  } else {
    EXPECT_EQ(report.refusal, "");
  }
  if (GetParam().notice) {
    ASSERT_FALSE(report.notices.empty());
    EXPECT_NE(report.notices[0].find(GetParam().notice), std::string::npos) << report.notices[0];
    for (const std::string& line : report.notices) EXPECT_LE(line.size(), 259u) << line;  // fits the status list
  } else {
    EXPECT_TRUE(report.notices.empty()) << report.notices[0];
  }
}

void Write(const std::string& path) { test::WriteFile(path, "REGEDIT4\n\n"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFilesTest,
    ::testing::Values(
        FilesCase{"NothingYet", [](const HomePaths&) {}, nullptr, nullptr},
        FilesCase{"AllFine",
                  [](const HomePaths& p) {
                    Write(p.userHive);
                    Write(p.machineHive);
                    ASSERT_TRUE(platform::ProtectText(p.keyFile, "x").has_value());
                  },
                  nullptr, nullptr},
        FilesCase{"UserHiveIsAFifo", [](const HomePaths& p) { ASSERT_EQ(mkfifo(p.userHive.c_str(), 0600), 0); },
                  "it is a FIFO, not a regular file", nullptr},
        FilesCase{"UserHiveIsADevice", [](const HomePaths& p) { ASSERT_EQ(symlink("/dev/null", p.userHive.c_str()), 0); },
                  "it is a device", nullptr},
        FilesCase{"UserHiveTooLarge",
                  [](const HomePaths& p) {
                    Write(p.userHive);
                    ASSERT_EQ(truncate(p.userHive.c_str(), 17 * 1024 * 1024), 0);
                  },
                  nullptr, "Settings file larger than 16 MB, not used: "},
        FilesCase{"MachineHiveIsAFifo", [](const HomePaths& p) { ASSERT_EQ(mkfifo(p.machineHive.c_str(), 0600), 0); },
                  nullptr, "Machine settings file is a FIFO"},
        FilesCase{"KeyFileReadableByOthers",
                  [](const HomePaths& p) {
                    ASSERT_TRUE(platform::ProtectText(p.keyFile, "x").has_value());
                    ASSERT_EQ(chmod(p.keyFile.c_str(), 0644), 0);
                  },
                  nullptr, "Password key file not used (other users may read or change it): "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvano
