#include "platform/hive/hive_file.h"

#include "platform/fs/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/test_env.h"

namespace telvano::platform {
namespace {

constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\Settings";

bool SetValue(const std::string& path, const std::string& name, const std::string& value) {
  return UpdateHive(path, 0600, [&](HiveDocument& doc) {
    doc.Set(kKey, name, value);
    return true;
  });
}

TEST(HiveFile, MissingEmptyAndDirectoryReadAsEmpty) {
  test::TempDir dir;
  EXPECT_TRUE(ReadHive(dir / "none.reg").Values().empty());
  test::WriteFile(dir / "empty.reg", "");
  EXPECT_TRUE(ReadHive(dir / "empty.reg").Values().empty());
  EXPECT_TRUE(ReadHive(dir.path()).Values().empty());
}

TEST(HiveFile, CreatesFolderAndFileWithPrivateModes) {
  test::TempDir dir;
  std::string path = dir / "a/b/user.reg";
  ASSERT_TRUE(SetValue(path, "X", "1"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadHive(path).Get(kKey, "x").value_or("?"), "1");
}

TEST(HiveFile, AFolderThatCannotBeMadeFailsQuietly) {
  test::TempDir dir;
  test::WriteFile(dir / "file", "x");
  EXPECT_FALSE(SetValue(dir / "file/machine.reg", "X", "1"));
}

// Two processes rewrite the same hive at once; every value of both lands.
TEST(HiveFile, ConcurrentWritersInTwoProcessesLoseNothing) {
  test::TempDir dir;
  std::string path = dir / "user.reg";
  constexpr int kEach = 150;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < kEach; ++i) ok = SetValue(path, "Child" + std::to_string(i), std::to_string(i)) && ok;
    _exit(ok ? 0 : 1);
  }
  bool ok = true;
  for (int i = 0; i < kEach; ++i) {
    ok = SetValue(path, "Parent" + std::to_string(i), std::to_string(i)) && ok;
    // Readers in between always see a whole file.
    std::optional<std::string> text = ReadWholeFile(path, kMaxHiveFileBytes);
    if (text && !text->empty()) {
      ASSERT_EQ(text->rfind("REGEDIT4\n", 0), 0u);
      ASSERT_EQ(text->back(), '\n');
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ok);
  HiveDocument doc = ReadHive(path);
  EXPECT_EQ(doc.Values().size(), 2u * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(doc.Get(kKey, "Child" + std::to_string(i)).value_or("?"), std::to_string(i));
    EXPECT_EQ(doc.Get(kKey, "Parent" + std::to_string(i)).value_or("?"), std::to_string(i));
  }
}

// A writer killed in the middle leaves its lock released and a stale
// temporary file; the hive keeps its old contents and the next write works.
TEST(HiveFile, WriterKilledMidWriteLeavesOldFileIntact) {
  test::TempDir dir;
  std::string path = dir / "user.reg";
  ASSERT_TRUE(SetValue(path, "Kept", "old"));
  const std::string before = test::ReadFile(path);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int lock = open((path + ".lock").c_str(), O_RDWR);
    flock(lock, LOCK_EX);
    int tmp = open((path + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ssize_t n = write(tmp, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Soft", 34);
    (void)n;
    n = write(ready[1], "x", 1);
    for (;;) pause();
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(test::ReadFile(path), before);  // mid-write: readers see the old file
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(test::ReadFile(path), before);
  ASSERT_TRUE(SetValue(path, "New", "1"));
  HiveDocument doc = ReadHive(path);
  EXPECT_EQ(doc.Get(kKey, "Kept").value_or("?"), "old");
  EXPECT_EQ(doc.Get(kKey, "New").value_or("?"), "1");
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);  // the stale temporary file was replaced
}

TEST(HiveFile, CorruptFileReadsEmptyAndItsLinesSurviveARewrite) {
  test::TempDir dir;
  std::string path = dir / "user.reg";
  const std::string corrupt = "\x7f" "ELF garbage\n[unterminated\n\"a\"=\n";
  test::WriteFile(path, corrupt);
  EXPECT_TRUE(ReadHive(path).Values().empty());
  ASSERT_TRUE(SetValue(path, "X", "1"));
  std::string after = test::ReadFile(path);
  EXPECT_EQ(after.rfind(corrupt, 0), 0u);
  EXPECT_EQ(ReadHive(path).Get(kKey, "X").value_or("?"), "1");
}

}  // namespace
}  // namespace telvano::platform
