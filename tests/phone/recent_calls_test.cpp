#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "phone/recent/recent_calls.h"
#include "support/memory_settings.h"

namespace telvano {
namespace {

class RecentCallsTest : public ::testing::Test {
 protected:
  test::MemorySettings settings;
  ManualClock clock;
  RecentCalls recent{settings, clock};

  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const auto& e : recent.Entries()) t.push_back(e.text);
    return t;
  }
};

TEST_F(RecentCallsTest, RepeatedNumberMovesToTheTop) {
  recent.AddRecentCall("100", false);
  clock.Advance(1000);
  recent.AddRecentCall("200", false);
  clock.Advance(1000);
  recent.AddRecentCall("100", false);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"100", "200"}));
  EXPECT_EQ(recent.RedialText(), "100");
}

TEST_F(RecentCallsTest, EleventhNumberReplacesTheOldest) {
  for (int i = 0; i < 11; ++i) {
    recent.AddRecentCall(std::to_string(1000 + i), false);
    clock.Advance(1000);
  }
  auto texts = Texts();
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts.front(), "1010");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "1000"), 0);
  EXPECT_EQ(settings.ReadUserText("Recent", "RecentCall0", ""), "1010");
}

// A slot without a date counts as now when the oldest is sought (it is
// kept), and as 0 when the list is ordered (it comes last).
TEST_F(RecentCallsTest, MissingDateKeepsTheSlotAndSortsLast) {
  for (int i = 0; i < 10; ++i) {
    recent.AddRecentCall(std::to_string(1000 + i), false);
    clock.Advance(1000);
  }
  settings.DeleteUserValue("Recent", "RecentCallDate0");
  recent.AddRecentCall("2000", false);
  auto texts = Texts();
  EXPECT_EQ(texts.front(), "2000");
  EXPECT_EQ(texts.back(), "1000");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "1001"), 0);
}

TEST_F(RecentCallsTest, IncomingEntryIsMarkedReceived) {
  recent.AddRecentCall(IncomingRecentText("Bob", "300"), true);
  auto entries = recent.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, " Bob <300>");
  EXPECT_TRUE(entries[0].received);
  EXPECT_EQ(entries[0].date, clock.WallSeconds());
}

TEST(MissedCalls, BalloonCountsAndListsCallersUntilCleared) {
  MissedCalls missed;
  LocalTime t;
  t.hour = 9, t.minute = 5, t.second = 7;
  missed.Add("Bob", "300", t);
  std::string balloon = missed.Add("Ann", "400", t);
  EXPECT_EQ(balloon, "You have 2 missed call(s).\r\nBob <300> at 09:05:07\r\nAnn <400> at 09:05:07\r\n");
  for (int i = 0; i < 20; ++i) balloon = missed.Add("Somebody With A Long Name", "12345678", t);
  EXPECT_EQ(balloon.size(), 255u);
  missed.Clear();
  EXPECT_EQ(missed.Add("Bob", "300", t).rfind("You have 1 missed call(s).", 0), 0u);
}

}  // namespace
}  // namespace telvano
