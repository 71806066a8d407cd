// The GUI thread never waits: a wait on the Clock made while its loop
// serves it ends the process; everything around the loop may wait.

#include "foundation/gui_thread_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/headless_gui_loop.h"
#include "foundation/worker_thread.h"

namespace telvano {
namespace {

class Idle final : public WorkerThread {
 public:
  using WorkerThread::WorkerThread;

 protected:
  void Run() override { WaitEventOrStop(stopEvent(), kInfinite); }
};

TEST(GuiThreadCheck, IsOnInTestBuilds) { EXPECT_TRUE(GuiWaitCheckEnabled()); }

TEST(GuiThreadCheckDeathTest, AWaitInATaskOrTimerOfTheLoopEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ManualClock clock;
  Event never;
  EXPECT_DEATH(
      {
        HeadlessGuiLoop loop(clock);
        loop.Post([&] { never.Wait(clock, 10); });
        loop.RunPending();
      },
      "GUI thread waited on the clock");
  EXPECT_DEATH(
      {
        HeadlessGuiLoop loop(clock);
        loop.SetTimer(1, 0, [&] { clock.Sleep(5); });
        loop.RunPending();
      },
      "GUI thread waited on the clock");
}

TEST(GuiThreadCheck, WaitsAroundTheLoopPollsAndAllowedWaitsPass) {
  ManualClock clock;
  HeadlessGuiLoop loop(clock);
  Event set(Event::Mode::kManualReset, true);
  // Before the loop runs (start-up) and after it (shut-down).
  EXPECT_TRUE(set.Wait(clock, 2000));
  bool ran = false;
  loop.Post([&] {
    EXPECT_TRUE(IsServingGuiLoop());
    EXPECT_TRUE(set.Wait(clock, 0));  // a poll is no wait
    {
      GuiWaitAllowed allowed;
      EXPECT_TRUE(set.Wait(clock, 100));
    }
    Idle worker(clock);  // stopping a thread is an allowed join
    worker.Start();
    worker.Stop();
    ran = true;
  });
  loop.RunPending();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(IsServingGuiLoop());
  EXPECT_TRUE(set.Wait(clock, 2000));
}

TEST(GuiThreadCheck, TheLoopsOwnWaitForWorkIsNotChecked) {
  ManualClock clock;
  HeadlessGuiLoop loop(clock);
  std::thread gui([&] { loop.Run(); });
  // The loop sleeps in its own wait; the task then runs on it.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  bool served = false;
  loop.Post([&] {
    served = IsServingGuiLoop();
    loop.Quit();
  });
  gui.join();
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace telvano
