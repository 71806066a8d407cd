#include "foundation/headless_gui_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/message_window.h"

namespace telvano {
namespace {

TEST(HeadlessGuiLoop, TimersArmKillAndReArmOnTheClock) {
  ManualClock clock;
  HeadlessGuiLoop loop(clock);
  std::vector<std::string> fired;
  loop.SetTimer(1, 1000, [&] { fired.push_back("status"); });
  // A flashing timer that stops itself after two steps.
  int flashes = 0;
  loop.SetTimer(3, 500, [&] {
    fired.push_back("flash");
    if (++flashes == 2) loop.KillTimer(3);
  });
  // A handler that kills its timer first and re-arms with another period.
  loop.SetTimer(5, 5000, [&] {
    fired.push_back("calling");
    loop.KillTimer(5);
    loop.SetTimer(5, 8000, [&] { fired.push_back("calling again"); });
  });
  EXPECT_EQ(loop.RunPending(), 0u);
  clock.Advance(499);
  EXPECT_EQ(loop.RunPending(), 0u);
  clock.Advance(1);
  loop.RunPending();
  clock.Advance(500);
  loop.RunPending();
  EXPECT_EQ(fired, (std::vector<std::string>{"flash", "status", "flash"}));
  EXPECT_FALSE(loop.IsTimerArmed(3));
  EXPECT_EQ(loop.MsUntilNextTimer(), 1000);
  fired.clear();
  for (int i = 0; i < 4; ++i) {
    clock.Advance(1000);
    loop.RunPending();
  }
  // Due together: the earlier-armed, lower id first.
  EXPECT_EQ(fired, (std::vector<std::string>{"status", "status", "status", "status", "calling"}));
  fired.clear();
  clock.Advance(7000);
  loop.RunPending();
  EXPECT_EQ(std::count(fired.begin(), fired.end(), "calling again"), 0);
  clock.Advance(1000);
  loop.RunPending();
  EXPECT_EQ(std::count(fired.begin(), fired.end(), "calling again"), 1);
  // A late timer fires once, not once per missed period.
  fired.clear();
  loop.KillTimer(5);
  clock.Advance(10000);
  loop.RunPending();
  EXPECT_EQ(fired, (std::vector<std::string>{"status"}));
}

TEST(HeadlessGuiLoop, ZeroPeriodTimerRunsOnTheNextPass) {
  ManualClock clock;
  HeadlessGuiLoop loop(clock);
  int runs = 0;
  loop.SetTimer(4, 0, [&] {
    loop.KillTimer(4);
    ++runs;
  });
  loop.RunPending();
  loop.RunPending();
  EXPECT_EQ(runs, 1);
}

class Owner : public MessageWindow {
 public:
  explicit Owner(GuiLoop& loop, std::atomic<int>& calls) : MessageWindow(loop), calls_(calls) {}
  std::atomic<int> state{0};
  int seen = 0;

 protected:
  void OnNotify() override {
    EXPECT_TRUE(guiLoop().IsGuiThread());
    ++calls_;
    seen = state.load();
  }

 private:
  std::atomic<int>& calls_;
};

TEST(HeadlessGuiLoop, NotifyRunsOnTheLoopThreadAndIsLostAfterDestruction) {
  SystemClock clock;
  HeadlessGuiLoop loop(clock);
  std::atomic<int> calls{0};
  std::thread gui;
  std::unique_ptr<Owner> owner = std::make_unique<Owner>(loop, calls);
  gui = std::thread([&] { loop.Run(); });
  std::thread worker([&] {
    owner->state = 7;
    owner->Notify();
  });
  worker.join();
  // Destroy the owner on the GUI thread, with a notification queued behind.
  std::atomic<bool> destroyed{false};
  int seenBeforeDestruction = -1;
  loop.Post([&] {
    seenBeforeDestruction = owner->seen;
    owner->Notify();
    owner.reset();
    destroyed = true;
  });
  loop.Post([&] { loop.Quit(); });
  gui.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(seenBeforeDestruction, 7);
  EXPECT_EQ(calls.load(), 1);  // the late notification found no owner
}

TEST(HeadlessGuiLoop, RunWaitsForTimersOnAManualClock) {
  ManualClock clock;
  HeadlessGuiLoop loop(clock);
  std::atomic<int> fired{0};
  loop.SetTimer(8, 1000, [&] {
    if (++fired == 2) loop.Quit();
  });
  std::thread gui([&] { loop.Run(); });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(1000);
    for (int spins = 0; fired <= i && spins < 5000; ++spins) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  gui.join();
  EXPECT_EQ(fired.load(), 2);
}

}  // namespace
}  // namespace telvano
