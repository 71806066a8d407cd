#include "platform/crypto/credential_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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

struct KeyFileCase {
  const char* name;
  // Changes the good key file at `key` (in folder `dir`); false: the case
  // cannot be set up here (it needs root).
  std::function<bool(const std::string& key, const std::string& dir)> change;
  KeyFileState state;
};

class KeyFileCheck : public ::testing::TestWithParam<KeyFileCase> {};

// Only the user's own regular file that nobody else may read is used. A
// refused one is never replaced, so the values protected with it come back
// once it is put right.
TEST_P(KeyFileCheck, RefusesAnyKeyFileButTheUsersOwnPrivateOne) {
  test::TempDir dir;
  const std::string key = dir / "user.key";
  std::optional<std::string> stored = ProtectText(key, "hunter2");
  ASSERT_TRUE(stored.has_value());
  if (!GetParam().change(key, dir.path())) GTEST_SKIP() << "needs root";
  struct stat before;
  ASSERT_EQ(lstat(key.c_str(), &before), 0);
  EXPECT_EQ(CheckKeyFile(key), GetParam().state);
  const bool usable = GetParam().state == KeyFileState::kUsable;
  EXPECT_EQ(UnprotectText(key, *stored).has_value(), usable);
  EXPECT_EQ(ProtectText(key, "new").has_value(), usable);
  struct stat after;
  ASSERT_EQ(lstat(key.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFileCheck,
    ::testing::Values(
        KeyFileCase{"OwnerReadOnly", [](const std::string& k, const std::string&) { return chmod(k.c_str(), 0400) == 0; },
                    KeyFileState::kUsable},
        KeyFileCase{"ReadableByAll", [](const std::string& k, const std::string&) { return chmod(k.c_str(), 0644) == 0; },
                    KeyFileState::kOpenToOthers},
        KeyFileCase{"GroupWritable", [](const std::string& k, const std::string&) { return chmod(k.c_str(), 0620) == 0; },
                    KeyFileState::kOpenToOthers},
        KeyFileCase{"Symlink",
                    [](const std::string& k, const std::string& d) {
                      return rename(k.c_str(), (d + "/real.key").c_str()) == 0 &&
                             symlink((d + "/real.key").c_str(), k.c_str()) == 0;
                    },
                    KeyFileState::kSymlink},
        KeyFileCase{"OtherUsers",
                    [](const std::string& k, const std::string&) {
                      return geteuid() == 0 && chown(k.c_str(), 65534, 65534) == 0;
                    },
                    KeyFileState::kNotMine},
        KeyFileCase{"Fifo",
                    [](const std::string& k, const std::string&) {
                      return unlink(k.c_str()) == 0 && mkfifo(k.c_str(), 0600) == 0;
                    },
                    KeyFileState::kNotAFile},
        KeyFileCase{"Truncated", [](const std::string& k, const std::string&) { return truncate(k.c_str(), 16) == 0; },
                    KeyFileState::kDamaged}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvano::platform
