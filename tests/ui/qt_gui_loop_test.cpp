/*
 * Checks that the Qt loop runs posted tasks, numbered timers and window notifications on the
 * thread that made it. The test body is that thread, so nothing is delivered while it is busy:
 * each test starts its work, then lets events run through RunUntil or a plain wait until its
 * counters arrive. State changed only by handlers can therefore be plain, while state that worker
 * threads touch is atomic.
 */
#include "ui/loop/qt_gui_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include "foundation/message_window.h"

namespace telvano {
namespace {

// Runs events while it polls. It gives up after the limit and returns false, so a lost task fails
// the test instead of hanging it.
bool RunUntil(const std::function<bool()>& done, int limitMs = 5000) {
  return QTest::qWaitFor(done, limitMs);
}

TEST(QtGuiLoop, PostedTasksRunInOrderOnTheGuiThreadFromAnyThread) {
  QtGuiLoop loop;
  EXPECT_TRUE(loop.IsGuiThread());
  std::vector<int> seen;
  std::atomic<int> offThread{0};
  std::atomic<bool> workerSawGui{true};
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      workerSawGui = workerSawGui && loop.IsGuiThread();
      for (int i = 0; i < kPerThread; ++i)
        loop.Post([&, t, i] {
          if (!loop.IsGuiThread()) ++offThread;
          // Packs thread and position into one number: task 7 of thread 2 is 2007, split again by
          // / and % 1000. This holds while kPerThread is at most 1000.
          seen.push_back(t * 1000 + i);
        });
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(RunUntil([&] { return seen.size() == 3 * kPerThread; }));
  EXPECT_FALSE(workerSawGui);
  EXPECT_EQ(offThread, 0);
  // Each thread's tasks keep their posting order.
  for (int t = 0; t < 3; ++t) {
    int last = -1;
    for (int v : seen)
      if (v / 1000 == t) {
        EXPECT_EQ(v % 1000, last + 1);
        last = v % 1000;
      }
    EXPECT_EQ(last, kPerThread - 1);
  }
}

TEST(QtGuiLoop, TimersFireUntilKilledAndReArmReplacesTheHandler) {
  QtGuiLoop loop;
  int first = 0, second = 0;
  loop.SetTimer(8, 5, [&] { ++first; });
  EXPECT_TRUE(loop.IsTimerArmed(8));
  ASSERT_TRUE(RunUntil([&] { return first >= 3; }));  // periodic, like a window timer

  loop.SetTimer(8, 5, [&] { ++second; });  // re-arm with a new handler
  // No events have run since the re-arm, so any later growth of `first` would come from the
  // replaced handler.
  const int firstAtReArm = first;
  ASSERT_TRUE(RunUntil([&] { return second >= 2; }));
  EXPECT_EQ(first, firstAtReArm);

  loop.KillTimer(8);
  EXPECT_FALSE(loop.IsTimerArmed(8));
  const int secondAtKill = second;
  QTest::qWait(30);
  EXPECT_EQ(second, secondAtKill);
  EXPECT_FALSE(loop.IsTimerArmed(99));
  loop.KillTimer(99);  // never armed: nothing happens
}

TEST(QtGuiLoop, HandlerKillsItselfAndReArmsAnotherPeriod) {
  // The common handler shape: kill first, act, re-arm where needed.
  QtGuiLoop loop;
  int runs = 0;
  std::function<void()> handler = [&] {
    loop.KillTimer(3);
    if (++runs < 3) loop.SetTimer(3, 1, handler);
  };
  loop.SetTimer(3, 1, handler);
  ASSERT_TRUE(RunUntil([&] { return runs == 3; }));
  QTest::qWait(20);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(loop.IsTimerArmed(3));
}

class Counter : public MessageWindow {
 public:
  using MessageWindow::MessageWindow;
  std::atomic<int> pending{0};
  int handled = 0;
  bool onGui = true;

 protected:
  void OnNotify() override {
    onGui = onGui && guiLoop().IsGuiThread();
    // Takes all that is pending at once, so the sum is 50 whether the notifications arrive one by
    // one or merged.
    handled += pending.exchange(0);
  }
};

TEST(QtGuiLoop, NotifyFromAWorkerRunsOnNotifyOnTheGuiThreadAndIsLostAfterDestruction) {
  QtGuiLoop loop;
  auto counter = std::make_unique<Counter>(loop);
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      ++counter->pending;
      counter->Notify();
    }
  });
  worker.join();
  ASSERT_TRUE(RunUntil([&] { return counter->handled == 50; }));
  EXPECT_TRUE(counter->onGui);

  counter->Notify();
  counter.reset();  // the posted call finds no owner
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace telvano
