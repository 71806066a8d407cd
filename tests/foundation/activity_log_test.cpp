#include "foundation/activity_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/test_env.h"

namespace telvano {
namespace {

constexpr int64_t kNewYear = 1767225600;  // 2026-01-01 00:00:00 UTC

class CountingList : public StatusList {
 public:
  void OnStatusAdded() override { ++added; }
  std::atomic<int> added{0};
};

class ActivityLogTest : public ::testing::Test {
 protected:
  ActivityLogTest() : clock_(1000000, kNewYear), log_(clock_, dir_ / "Logs") {}
  std::string FileOf(const char* date) { return test::ReadFile(dir_ / ("Logs/" + std::string(date) + " Telvano Log.txt")); }

  test::TempDir dir_;
  ManualClock clock_;
  ActivityLog log_;
};

TEST_F(ActivityLogTest, SameSecondSameFileAndMidnightStartsANewOne) {
  clock_.SetWallSeconds(kNewYear + 86400 - 2);  // 23:59:58
  clock_.Advance(400);
  log_.Log("first");
  clock_.Advance(500);
  log_.Log("second", kLogError);
  EXPECT_EQ(log_.CurrentFilePath(), dir_ / "Logs/2026-01-01 Telvano Log.txt");
  clock_.Advance(1100);  // 00:00:00 of the next day
  log_.Log("after midnight");
  EXPECT_EQ(FileOf("2026-01-01"), "23:59:58 first\r\n23:59:58 second\r\n");
  EXPECT_EQ(FileOf("2026-01-02"), "00:00:00 after midnight\r\n");
}

TEST_F(ActivityLogTest, RingKeepsTheLast128WhileTheFileKeepsAll) {
  log_.Log("before the window");
  CountingList list;
  log_.AttachStatusList(&list);
  for (int i = 1; i <= 129; ++i) log_.Log(std::string("m").append(std::to_string(i)), i % 4);
  std::vector<StatusEntry> entries = log_.StatusEntries();
  ASSERT_EQ(entries.size(), 128u);
  EXPECT_EQ(entries.front().text, "m2");
  EXPECT_EQ(entries.back().text, "m129");
  EXPECT_EQ(entries.back().level, 1);
  EXPECT_EQ(entries.back().time, "00:00:00");
  EXPECT_EQ(list.added.load(), 129);
  log_.DetachStatusList();
  log_.Log("after the window");
  EXPECT_EQ(log_.StatusEntries().back().text, "m129");
  std::string file = FileOf("2026-01-01");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 131);
  EXPECT_NE(file.find("00:00:00 before the window\r\n"), std::string::npos);
}

TEST_F(ActivityLogTest, LongMessagesAreCutForTheFileAndTheList) {
  CountingList list;
  log_.AttachStatusList(&list);
  std::string message(600, 'x');
  log_.Log(message);
  std::string file = FileOf("2026-01-01");
  ASSERT_EQ(file.size(), 519u);  // "00:00:00 " + message, CR LF kept
  EXPECT_EQ(file.substr(0, 9), "00:00:00 ");
  EXPECT_EQ(file.substr(517), "\r\n");
  EXPECT_EQ(log_.StatusEntries().back().text, std::string(259, 'x'));
}

TEST_F(ActivityLogTest, HelpersFormatTheirTexts) {
  CountingList list;
  log_.AttachStatusList(&list);
  log_.LogPair("Unable to open file: ", std::string(300, 'p'));
  log_.LogFormat("%s %d", "port", 5069);
  log_.LogError("%s", std::string(700, 'e').c_str());
  log_.LogFirewallHint(5069);
  std::vector<StatusEntry> e = log_.StatusEntries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].text, "Unable to open file: " + std::string(259 - 21, 'p'));
  EXPECT_EQ(e[0].level, kLogError);
  EXPECT_EQ(e[1].text, "port 5069");
  EXPECT_EQ(e[1].level, kLogNormal);
  EXPECT_EQ(e[2].level, kLogError);
  EXPECT_EQ(e[3].text, "Check local firewall is not blocking UDP port 5069");
  EXPECT_EQ(e[3].level, kLogError);
  EXPECT_NE(FileOf("2026-01-01").find(std::string(508, 'e') + "\r\n"), std::string::npos);
}

// Another writer holds the file locked; the log retries after 2, 4, 8, ...
// ms of clock time and gives the line up once the waits reach 500 ms.
class HeldFileTest : public ActivityLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldFileTest, RetriesOnTheClockThenDropsTheLine) {
  const bool releaseWhileRetrying = GetParam();
  log_.Log("earlier");
  std::string path = log_.CurrentFilePath();
  int holder = open(path.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    log_.Log("contended");
    done = true;
  });
  ASSERT_TRUE(clock_.WaitForWaiters(1));  // waiting on the clock, not in real time
  EXPECT_FALSE(done.load());
  if (releaseWhileRetrying) {
    close(holder);
    holder = -1;
  }
  const int64_t start = clock_.NowMs();
  // Each step covers any single pause (at most 256 ms).
  bool finished = test::WaitUntil(
      [&] {
        if (done) return true;
        clock_.Advance(300);
        return false;
      },
      std::chrono::seconds(10));
  writer.join();
  if (holder >= 0) close(holder);
  ASSERT_TRUE(finished);
  EXPECT_EQ(FileOf("2026-01-01").find("contended") != std::string::npos, releaseWhileRetrying);
  if (!releaseWhileRetrying) {
    EXPECT_GE(clock_.NowMs() - start, 500);
  }
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldFileTest, ::testing::Bool());

}  // namespace
}  // namespace telvano
