#include "platform/crypto/credential_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.h"

namespace telvano::platform {
namespace {

TEST(Base64, EncodesAndRejectsWhatIsNotBase64) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded).value_or("?"), c.plain);
  }
  for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!", "secret", "Zg==Zg==", "yZh=", "Zh=="}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

TEST(CredentialProtection, RoundTripWithAPrivateKeyFileAndNothingElseDecrypts) {
  test::TempDir dir;
  std::string key = dir / "user.key";
  std::optional<std::string> stored = ProtectText(key, "s3cret:pa\"ss");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->find("s3cret"), std::string::npos);
  EXPECT_EQ(UnprotectText(key, *stored).value_or("?"), "s3cret:pa\"ss");
  struct stat st;
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two protections of one text differ (fresh nonce) and both read back.
  std::optional<std::string> again = ProtectText(key, "s3cret:pa\"ss");
  EXPECT_NE(*again, *stored);
  EXPECT_EQ(UnprotectText(key, *again).value_or("?"), "s3cret:pa\"ss");

  // Plain text, a damaged form and another user's key do not turn back.
  EXPECT_FALSE(UnprotectText(key, "hunter22").has_value());
  std::string damaged = *stored;
  damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(UnprotectText(key, damaged).has_value());
  EXPECT_FALSE(UnprotectText(dir / "other.key", *stored).has_value());
  ASSERT_TRUE(ProtectText(dir / "other.key", "x").has_value());
  EXPECT_FALSE(UnprotectText(dir / "other.key", *stored).has_value());
}

}  // namespace
}  // namespace telvano::platform
