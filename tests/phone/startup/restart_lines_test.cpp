#include "phone/startup/restart_lines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/headless_gui_loop.h"
#include "support/memory_log.h"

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
  ManualClock clock;
  HeadlessGuiLoop loop(clock);
  test::MemoryLog log;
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

  const auto texts = log.Texts();  // once per restart
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Restarting so settings take effect."), 2);
}

}  // namespace
}  // namespace telvano
