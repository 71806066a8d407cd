#include "sip/line/line_account.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/settings_store.h"
#include "support/test_env.h"

namespace telvano::sip {
namespace {

// The hive sample of the README: its fenced block that starts "REGEDIT4".
std::string ReadmeSampleHive() {
  std::istringstream readme(test::ReadFile(test::SourcePath("README.md")));
  std::string block, line;
  bool inBlock = false, isSample = false;
  while (std::getline(readme, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inBlock && isSample) return block;
      inBlock = !inBlock;
      block.clear();
      isSample = false;
      continue;
    }
    if (!inBlock) continue;
    if (block.empty() && line == "REGEDIT4") isSample = true;
    block += line + "\n";
  }
  return {};
}

// The account a user sets up by hand from the README reads back as the
// phone sees it, and still does after the phone stores the password.
TEST(LineAccountTest, ReadmeSampleHiveReadsBack) {
  const std::string sample = ReadmeSampleHive();
  ASSERT_FALSE(sample.empty()) << "no REGEDIT4 sample in README.md";
  test::TempDir home;
  test::WriteFile(home / "user.reg", sample);
  SettingsStore store(HomePaths::Under(home.path()));

  const LineAccount own{"Alice", "alice", "sip.example.net", "proxy.example.net:5060", "alice-auth", "change-me"};
  const LineAccount shared{"Office", "2001", "192.0.2.10", "192.0.2.10", "2001", "another-secret"};
  EXPECT_EQ(ReadLineAccount(store, 0), own);
  for (int line = 1; line < 6; ++line) EXPECT_EQ(ReadLineAccount(store, line), shared) << line;
  EXPECT_EQ(store.ReadInt("SIP", "Port", 0), 5069);
  EXPECT_EQ(store.ReadInt("SIP", "STUN", 1), 0);

  // Stored by the phone, the password is no longer in the file as text.
  store.WriteUserText("Line1", "ProxyPassword", "change-me");
  EXPECT_EQ(test::ReadFile(home / "user.reg").find("change-me"), std::string::npos);
  EXPECT_EQ(ReadLineAccount(store, 0), own);
  EXPECT_EQ(ReadLineAccount(store, 1), shared);
}

}  // namespace
}  // namespace telvano::sip
