#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/worker_thread.h"

namespace telvano {
namespace {

TEST(ManualClock, ForgedTimeoutsPassOnlyWhenAdvanced) {
  ManualClock clock;
  Event never;
  std::atomic<int> result{-2};
  std::thread waiter([&] { result = WaitAny(clock, {&never}, 40000); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(39999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -2);  // one millisecond short: still waiting
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result.load(), kWaitTimeout);
}

TEST(Event, AutoResetReleasesOneWaitManualResetStays) {
  SystemClock clock;
  Event autoEvent(Event::Mode::kAutoReset);
  autoEvent.Set();
  EXPECT_TRUE(autoEvent.Wait(clock, 0));
  EXPECT_FALSE(autoEvent.Wait(clock, 0));
  Event manual;
  manual.Set();
  EXPECT_TRUE(manual.Wait(clock, 0));
  EXPECT_TRUE(manual.Wait(clock, 0));
}

TEST(Event, WaitAnyReportsLowestSignalledIndex) {
  SystemClock clock;
  Event a, b, c;
  c.Set();
  b.Set();
  EXPECT_EQ(WaitAny(clock, {&a, &b, &c}, 0), 1);
}

// Data waiting on the descriptor is taken even when the deadline has
// passed by the time the wait looks (a zero time-out here; in tests, a
// manual clock advanced before the waiting thread polled).
TEST(Event, ReadableDescriptorWinsOverAPassedDeadline) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  ManualClock manual;
  SystemClock system;
  Event never;
  EXPECT_EQ(WaitAny(manual, {&never}, 0, pipeFds[0]), 1);
  EXPECT_EQ(WaitAny(system, {&never}, 0, pipeFds[0]), 1);
  char byte;
  ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
  EXPECT_EQ(WaitAny(manual, {&never}, 0, pipeFds[0]), kWaitTimeout);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  SystemClock clock;
  Event e;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    e.Set();
  });
  EXPECT_TRUE(e.Wait(clock, 5000));
  setter.join();
}

class LoopWorker : public WorkerThread {
 public:
  using WorkerThread::WorkerThread;
  ~LoopWorker() override { Stop(); }
  Event work{Event::Mode::kAutoReset};
  std::atomic<int> rounds{0};

 protected:
  void Run() override {
    while (!IsStopRequested()) {
      if (WaitEventOrStop(work, kInfinite) && !IsStopRequested()) ++rounds;
    }
  }
};

TEST(WorkerThread, StartsServesAndStops) {
  SystemClock clock;
  LoopWorker w(clock);
  w.Stop();  // never started: returns at once
  w.Start();
  EXPECT_TRUE(w.IsRunning());
  w.Start();  // already running: no second thread
  w.work.Set();
  for (int i = 0; i < 500 && w.rounds == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(w.rounds.load(), 1);
  w.Stop();
  EXPECT_FALSE(w.IsRunning());
  EXPECT_FALSE(w.HasThread());
}

class StubbornWorker : public WorkerThread {
 public:
  using WorkerThread::WorkerThread;
  std::atomic<bool> release{false};

 protected:
  void Run() override {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(WorkerThread, StopTimesOutOnTheClockAndAbandons) {
  ManualClock clock;
  StubbornWorker w(clock);
  w.Start();
  std::thread stopper([&] { w.Stop(5000); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(5000);
  stopper.join();
  EXPECT_FALSE(w.IsRunning());  // abandoned
  EXPECT_TRUE(w.HasThread());   // handle kept for the next Start
  w.release = true;
  w.Stop(kInfinite);
  EXPECT_FALSE(w.HasThread());
}

TEST(WorkerThread, ThreeWayWaitResults) {
  ManualClock clock;
  struct W : WorkerThread {
    using WorkerThread::WorkerThread;
    Event a, b;
    void Run() override {}
  } w(clock);
  w.b.Set();
  EXPECT_EQ(w.WaitEventOrStop(w.a, w.b, 0), 0);
  w.b.Reset();
  EXPECT_EQ(w.WaitEventOrStop(w.a, w.b, 0), 2);
  w.stopEvent().Set();
  EXPECT_EQ(w.WaitEventOrStop(w.a, w.b, 0), 1);
}

}  // namespace
}  // namespace telvano
