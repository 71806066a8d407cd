#include "foundation/activity_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// A FIFO in place of the day's file would fill and then stall every
// logging thread: it is left alone, and the status list still gets all.
TEST_F(ActivityLogTest, FifoInPlaceOfTheDayFileIsNotWrittenTo) {
  CountingList list;
  log_.AttachStatusList(&list);
  ASSERT_EQ(mkfifo(log_.CurrentFilePath().c_str(), 0600), 0);
  for (int i = 0; i < 2000; ++i) log_.Log("message " + std::to_string(i) + std::string(60, '.'));
  EXPECT_EQ(list.added.load(), 2000);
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

// A remote party repeats one refused call 20 000 times, 100 a second: the
// file keeps the line once and the counts, every 30 seconds and when
// another message comes; the status list is not flooded either.
TEST_F(ActivityLogTest, RepeatedOutsideLinesAreFolded) {
  CountingList list;
  log_.AttachStatusList(&list);
  const std::string busy = "Busy - reject incoming call from: <sip:spam@203.0.113.9>";
  for (int i = 0; i < 20000; ++i) {
    log_.LogPair("Busy - reject incoming call from: ", "<sip:spam@203.0.113.9>", kLogInformation,
                 LogOrigin::kOutside);
    clock_.Advance(10);
  }
  log_.Log("DO NOT DISTURB turned off.");
  const std::string file = FileOf("2026-01-01");
  EXPECT_LT(file.size(), 4096u);
  EXPECT_EQ(file.rfind("00:00:00 " + busy + "\r\n", 0), 0u);
  EXPECT_NE(file.find("00:00:30 Last message repeated 3000 times\r\n"), std::string::npos) << file;
  int total = 0;
  for (size_t at = 0; (at = file.find("Last message repeated ", at)) != std::string::npos;) {
    at += 22;
    total += std::atoi(file.c_str() + at);
  }
  EXPECT_EQ(total, 19999);
  EXPECT_NE(file.find(" DO NOT DISTURB turned off.\r\n"), std::string::npos);
  EXPECT_LT(list.added.load(), 20);
  EXPECT_EQ(log_.StatusEntries().front().text, busy);
}

TEST_F(ActivityLogTest, OnlyConsecutiveIdenticalOutsideLinesFold) {
  const auto outside = [&](const char* text) { log_.Log(text, kLogError, LogOrigin::kOutside); };
  outside("503 Service Unavailable");
  outside("503 Service Unavailable");
  log_.Log("503 Service Unavailable", kLogError);  // the phone's own: written
  log_.Log("503 Service Unavailable", kLogError);
  outside("503 Service Unavailable");
  log_.Log("503 Service Unavailable", kLogInformation, LogOrigin::kOutside);  // another level
  outside("503 Service Unavailable");
  outside("503 Service Unavailable");
  outside("503 Service Unavailable");
  log_.Log("Call has disconnected");
  EXPECT_EQ(FileOf("2026-01-01"),
            "00:00:00 503 Service Unavailable\r\n"
            "00:00:00 Last message repeated 1 time\r\n"
            "00:00:00 503 Service Unavailable\r\n"
            "00:00:00 503 Service Unavailable\r\n"
            "00:00:00 503 Service Unavailable\r\n"
            "00:00:00 503 Service Unavailable\r\n"
            "00:00:00 503 Service Unavailable\r\n"
            "00:00:00 Last message repeated 2 times\r\n"
            "00:00:00 Call has disconnected\r\n");
}

// Different callers each time: nothing folds, so the day's limits hold the
// file. Outside input stops at its limit with one notice; the phone's own
// messages go on to the hard limit, which again gives one notice.
TEST_F(ActivityLogTest, DailyLimitsStopOutsideInputFirstAndEverythingLast) {
  ActivityLogLimits limits;
  limits.outsideBytesPerDay = 64 * 1024;
  limits.bytesPerDay = 96 * 1024;
  ActivityLog log(clock_, dir_ / "Limited", limits);
  CountingList list;
  log.AttachStatusList(&list);
  const std::string path = log.CurrentFilePath();
  auto size = [&] { return test::ReadFile(path).size(); };
  for (int i = 0; i < 20000; ++i) {
    log.LogPair("Busy - reject incoming call from: ", "<sip:caller" + std::to_string(i) + "@203.0.113.9>",
                kLogInformation, LogOrigin::kOutside);
  }
  EXPECT_LE(size(), limits.outsideBytesPerDay + 200);
  EXPECT_GT(size(), limits.outsideBytesPerDay - 200);
  log.Log("Call put on hold");
  std::string file = test::ReadFile(path);
  const std::string outsideNotice =
      "Today's log has reached 64 KB: messages caused by the network are not written to it until tomorrow\r\n";
  EXPECT_EQ(file.find(outsideNotice), file.rfind(outsideNotice));
  EXPECT_NE(file.find(outsideNotice), std::string::npos);
  EXPECT_EQ(file.substr(file.size() - 27), "00:00:00 Call put on hold\r\n");
  EXPECT_EQ(log.StatusEntries().back().text, "Call put on hold");

  for (int i = 0; i < 2000; ++i) log.Log("Ring " + std::to_string(i));
  file = test::ReadFile(path);
  EXPECT_LE(file.size(), limits.bytesPerDay + 200);
  const std::string fullNotice = "Today's log has reached 96 KB: nothing more is written to it until tomorrow\r\n";
  EXPECT_EQ(file.find(fullNotice), file.size() - fullNotice.size());
  // The next day starts afresh.
  clock_.Advance(86400 * 1000);
  log.Log("next day", kLogNormal, LogOrigin::kOutside);
  EXPECT_EQ(test::ReadFile(log.CurrentFilePath()), "00:00:00 next day\r\n");
}

}  // namespace
}  // namespace telvano
