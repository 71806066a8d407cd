#include "phone/startup/restart_lines.h"

#include <gtest/gtest.h>

#include "foundation/headless_gui_loop.h"
#include "support/test_env.h"

namespace telvano {
namespace {

struct Lines : LineRestartTarget {
  bool busy[kPhoneLineCount] = {};
  std::vector<std::string> calls;
  bool IsLineIdle(int i) override { return !busy[i]; }
  void RequestRebind() override { calls.push_back("rebind"); }
  void RecreateLine(int i) override { calls.push_back("line " + std::to_string(i)); }
};

TEST(RestartLines, WaitsInSevenSecondStepsUntilEveryLineIsIdle) {
  test::TempDir dir;
  ManualClock clock;
  HeadlessGuiLoop loop(clock);
  ActivityLog log(clock, dir.path());
  Lines lines;
  LineRestarter restarter(loop, log, lines);
  const std::vector<std::string> all = {"rebind", "line 0", "line 1", "line 2", "line 3", "line 4", "line 5"};

  EXPECT_TRUE(restarter.RestartLines());
  EXPECT_EQ(lines.calls, all);
  EXPECT_FALSE(loop.IsTimerArmed(kRestartLinesTimer));
  lines.calls.clear();

  lines.busy[4] = true;
  EXPECT_FALSE(restarter.RestartLines());
  EXPECT_TRUE(lines.calls.empty());
  EXPECT_TRUE(loop.IsTimerArmed(kRestartLinesTimer));
  clock.Advance(kRestartLinesRetryMs);
  loop.RunPending();  // still busy: waits another 7 s
  EXPECT_TRUE(lines.calls.empty());
  lines.busy[4] = false;  // the call ends
  clock.Advance(kRestartLinesRetryMs - 1);
  loop.RunPending();
  EXPECT_TRUE(lines.calls.empty());
  clock.Advance(1);
  loop.RunPending();
  EXPECT_EQ(lines.calls, all);
  EXPECT_FALSE(loop.IsTimerArmed(kRestartLinesTimer));

  std::string text = test::ReadFile(log.CurrentFilePath());
  size_t first = text.find("Restarting so settings take effect.\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("Restarting so settings take effect.", first + 1), std::string::npos);  // once per restart
}

}  // namespace
}  // namespace telvano
