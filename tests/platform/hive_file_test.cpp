#include "platform/hive/hive_file.h"

#include "platform/fs/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// Another writer holds the lock: a writer gets it as soon as it is let go,
// and gives up after the limit when it never is, keeping no lock behind.
TEST(HiveFile, WriterWaitsForTheLockWithinItsLimit) {
  test::TempDir dir;
  std::string path = dir / "user.reg";
  ASSERT_TRUE(SetValue(path, "Kept", "old"));
  int holder = open((path + ".lock").c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flock(holder, LOCK_UN);
  });
  EXPECT_TRUE(SetValue(path, "Soon", "1"));
  release.join();

  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SetValue(path, "Never", "1"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHiveLockWaitMs));
  close(holder);
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SetValue(path, "After", "1"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHiveLockWaitMs));
  HiveDocument doc = ReadHive(path);
  EXPECT_EQ(doc.Get(kKey, "Soon").value_or("?"), "1");
  EXPECT_FALSE(doc.Get(kKey, "Never").has_value());
  EXPECT_EQ(doc.Get(kKey, "After").value_or("?"), "1");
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

struct UnusableCase {
  const char* name;
  std::function<void(const std::string& path)> make;
  HiveState state;
};

class UnusableHive : public ::testing::TestWithParam<UnusableCase> {};

// What stands at the hive's path is no file the phone can use: reading is
// immediate (a FIFO never stalls it) and yields nothing, and a write leaves
// it exactly as it was.
TEST_P(UnusableHive, ReadsEmptyAtOnceAndIsNeverWritten) {
  test::TempDir dir;
  const std::string path = dir / "user.reg";
  GetParam().make(path);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(CheckHive(path), GetParam().state);
  EXPECT_TRUE(ReadHive(path).Values().empty());
  EXPECT_FALSE(SetValue(path, "X", "1"));
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  if (S_ISREG(before.st_mode)) {
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableHive,
    ::testing::Values(
        UnusableCase{"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, HiveState::kNotAFile},
        UnusableCase{"Device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
                     HiveState::kNotAFile},
        UnusableCase{"Folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
                     HiveState::kNotAFile},
        UnusableCase{"Oversize",
                     [](const std::string& p) {
                       test::WriteFile(p, "REGEDIT4\n\n");
                       ASSERT_EQ(truncate(p.c_str(), kMaxHiveFileBytes + 1), 0);
                     },
                     HiveState::kTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

struct LinkCase {
  const char* name;
  // Makes dir/user.reg a link that ends at dir/dotfiles/user.reg.
  std::function<void(const test::TempDir& dir)> link;
  bool targetExists;
};

class LinkedHive : public ::testing::TestWithParam<LinkCase> {};

// A hive kept as a link by a dotfiles manager stays a link: the change
// lands in the file it ends at, which keeps its mode.
TEST_P(LinkedHive, IsWrittenThroughAndStaysALink) {
  test::TempDir dir;
  ASSERT_EQ(mkdir((dir / "dotfiles").c_str(), 0700), 0);
  const std::string target = dir / "dotfiles/user.reg";
  if (GetParam().targetExists) {
    ASSERT_TRUE(SetValue(target, "Kept", "old"));
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  }
  GetParam().link(dir);
  const std::string path = dir / "user.reg";
  ASSERT_TRUE(SetValue(path, "New", "1"));
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, GetParam().targetExists ? 0640u : 0600u);
  HiveDocument doc = ReadHive(target);
  EXPECT_EQ(doc.Get(kKey, "New").value_or("?"), "1");
  EXPECT_EQ(doc.Get(kKey, "Kept").value_or("?"), GetParam().targetExists ? "old" : "?");
  EXPECT_EQ(ReadHive(path).Get(kKey, "New").value_or("?"), "1");
  EXPECT_NE(access((path + ".lock").c_str(), F_OK), 0);  // the target's lock is used
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkedHive,
    ::testing::Values(LinkCase{"Absolute",
                               [](const test::TempDir& d) {
                                 ASSERT_EQ(symlink((d / "dotfiles/user.reg").c_str(), (d / "user.reg").c_str()), 0);
                               },
                               true},
                      LinkCase{"Relative",
                               [](const test::TempDir& d) {
                                 ASSERT_EQ(symlink("dotfiles/user.reg", (d / "user.reg").c_str()), 0);
                               },
                               true},
                      LinkCase{"Chain",
                               [](const test::TempDir& d) {
                                 ASSERT_EQ(symlink("user.reg", (d / "dotfiles/current").c_str()), 0);
                                 ASSERT_EQ(symlink("dotfiles/current", (d / "user.reg").c_str()), 0);
                               },
                               true},
                      LinkCase{"Dangling",
                               [](const test::TempDir& d) {
                                 ASSERT_EQ(symlink("dotfiles/user.reg", (d / "user.reg").c_str()), 0);
                               },
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HiveFile, LinkLoopIsNotWritten) {
  test::TempDir dir;
  ASSERT_EQ(symlink("user.reg", (dir / "user.reg").c_str()), 0);
  EXPECT_FALSE(SetValue(dir / "user.reg", "X", "1"));
}

// A link (or a FIFO) planted at the lock's path is never followed or
// waited on: the write fails and nothing is created or changed elsewhere.
TEST(HiveFile, LockFileThatIsNotAPlainFileStopsTheWrite) {
  test::TempDir dir;
  const std::string path = dir / "user.reg";
  ASSERT_TRUE(SetValue(path, "Kept", "old"));
  const std::string before = test::ReadFile(path);
  test::WriteFile(dir / "victim", "victim");
  ASSERT_EQ(unlink((path + ".lock").c_str()), 0);
  ASSERT_EQ(symlink((dir / "victim").c_str(), (path + ".lock").c_str()), 0);
  EXPECT_FALSE(SetValue(path, "X", "1"));
  EXPECT_EQ(test::ReadFile(dir / "victim"), "victim");
  ASSERT_EQ(unlink((path + ".lock").c_str()), 0);
  ASSERT_EQ(symlink((dir / "made").c_str(), (path + ".lock").c_str()), 0);  // dangling
  EXPECT_FALSE(SetValue(path, "X", "1"));
  EXPECT_NE(access((dir / "made").c_str(), F_OK), 0);
  ASSERT_EQ(unlink((path + ".lock").c_str()), 0);
  ASSERT_EQ(mkfifo((path + ".lock").c_str(), 0600), 0);
  EXPECT_FALSE(SetValue(path, "X", "1"));
  EXPECT_EQ(test::ReadFile(path), before);
}

// ---- The parsed copy ----

std::string HiveText(const std::string& value) {
  return std::string("REGEDIT4\n\n[") + kKey + "]\n\"X\"=\"" + value + "\"\n";
}

std::string ValueOf(const HiveFile& hive) { return hive.Read()->Get(kKey, "X").value_or("absent"); }

// Sets the file's modification time; `ns` counts from 1970.
void SetModified(const std::string& path, int64_t ns) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

int64_t ModifiedNs(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

constexpr int64_t kTenSecondsNs = 10LL * 1000 * 1000 * 1000;

struct ChangeCase {
  const char* name;
  // Changes the hive at `path`, which holds "X"="1" and was last modified
  // ten seconds ago.
  std::function<void(const test::TempDir& dir, const std::string& path)> change;
  const char* seen;
};

class ChangedHive : public ::testing::TestWithParam<ChangeCase> {};

// A copy of a file that has not changed for a while is reused, and
// whatever then happens to the file shows in the very next read.
TEST_P(ChangedHive, NextReadSeesTheChange) {
  test::TempDir dir;
  const std::string path = dir / "user.reg";
  test::WriteFile(path, HiveText("1"));
  SetModified(path, CalendarNanoseconds() - kTenSecondsNs);
  HiveFile hive(path);
  ASSERT_EQ(ValueOf(hive), "1");
  ASSERT_EQ(ValueOf(hive), "1");
  EXPECT_EQ(hive.parses(), 1u);
  GetParam().change(dir, path);
  EXPECT_EQ(ValueOf(hive), GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedHive,
    ::testing::Values(
        ChangeCase{"WriteByAnotherProcess",
                   [](const test::TempDir&, const std::string& path) {
                     pid_t child = fork();
                     ASSERT_GE(child, 0);
                     if (child == 0) _exit(SetValue(path, "X", "2") ? 0 : 1);
                     int status = 0;
                     ASSERT_EQ(waitpid(child, &status, 0), child);
                     ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                   },
                   "2"},
        ChangeCase{"WriteByAnotherHiveFile",
                   [](const test::TempDir&, const std::string& path) {
                     ASSERT_TRUE(HiveFile(path).Update(0600, [](HiveDocument& doc) {
                       doc.Set(kKey, "X", "2");
                       return true;
                     }));
                   },
                   "2"},
        // Same size and time, renamed into place: only the inode differs.
        ChangeCase{"RenamedOverWithSizeAndTimeKept",
                   [](const test::TempDir& dir, const std::string& path) {
                     test::WriteFile(dir / "new.reg", HiveText("2"));
                     SetModified(dir / "new.reg", ModifiedNs(path));
                     ASSERT_EQ(rename((dir / "new.reg").c_str(), path.c_str()), 0);
                   },
                   "2"},
        // Rewritten in place within the same second: only the nanoseconds differ.
        ChangeCase{"InPlaceSameSizeSameSecond",
                   [](const test::TempDir&, const std::string& path) {
                     const int64_t before = ModifiedNs(path);
                     test::WriteFile(path, HiveText("2"));
                     SetModified(path, before - before % 1000000000 + (before + 1) % 1000000000);
                   },
                   "2"},
        ChangeCase{"Removed", [](const test::TempDir&, const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); },
                   "absent"},
        ChangeCase{"ReplacedByAFifo",
                   [](const test::TempDir&, const std::string& path) {
                     ASSERT_EQ(unlink(path.c_str()), 0);
                     ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                   },
                   "absent"},
        ChangeCase{"GrownPastTheLimit",
                   [](const test::TempDir&, const std::string& path) {
                     ASSERT_EQ(truncate(path.c_str(), kMaxHiveFileBytes + 1), 0);
                   },
                   "absent"},
        // A link now stands there, to a file of the same size and time.
        ChangeCase{"ReplacedByALink",
                   [](const test::TempDir& dir, const std::string& path) {
                     test::WriteFile(dir / "other.reg", HiveText("2"));
                     SetModified(dir / "other.reg", ModifiedNs(path));
                     ASSERT_EQ(unlink(path.c_str()), 0);
                     ASSERT_EQ(symlink("other.reg", path.c_str()), 0);
                   },
                   "2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program rewrites the file in place, keeping its size, and the
// file system's clock has not moved on: the stamp is the same, so only the
// rule that a copy read so soon after the file changed is never reused
// makes the new text show. (The time is set a moment ahead, so that a slow
// machine between the two steps cannot make the file look settled.)
TEST(HiveFile, InPlaceRewriteThatKeepsTheWholeStampIsSeenWhileTheFileIsFresh) {
  test::TempDir dir;
  const std::string path = dir / "user.reg";
  test::WriteFile(path, HiveText("1"));
  const int64_t modified = CalendarNanoseconds() + kTenSecondsNs;
  SetModified(path, modified);
  HiveFile hive(path);
  ASSERT_EQ(ValueOf(hive), "1");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  test::WriteFile(path, HiveText("2"));
  SetModified(path, modified);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(ValueOf(hive), "2");
}

// Readers on several threads share one HiveFile while another writes the
// value up from 1 to 60: each reader sees whole documents and never a
// value older than one it has already seen.
TEST(HiveFile, ReadersOnSeveralThreadsNeverGoBackInTime) {
  test::TempDir dir;
  const std::string path = dir / "user.reg";
  ASSERT_TRUE(SetValue(path, "X", "0"));
  HiveFile hive(path);
  constexpr int kLast = 60;
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> backwards{0}, garbled{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done.load()) {
        const std::string v = ValueOf(hive);
        const int n = std::atoi(v.c_str());
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) ++garbled;
        if (n < last) ++backwards;
        last = n;
      }
    });
  }
  HiveFile writer(path);
  for (int i = 1; i <= kLast; ++i) {
    ASSERT_TRUE(writer.Update(0600, [&](HiveDocument& doc) {
      doc.Set(kKey, "X", std::to_string(i));
      return true;
    }));
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(garbled.load(), 0);
  EXPECT_EQ(ValueOf(hive), std::to_string(kLast));
}

}  // namespace
}  // namespace telvano::platform
