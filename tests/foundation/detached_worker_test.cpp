#include "foundation/detached_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace telvano {
namespace {

// Counts constructions and deletions so that a double delete or a leak
// shows as a count that does not match.
struct Counts {
  std::atomic<int> deleted{0};
  std::atomic<int> ran{0};
};

class Job : public DetachedWorker {
 public:
  // `finish` set: the job ends by itself; otherwise it runs until stopped.
  Job(Clock& clock, Counts& counts, Event* finish) : DetachedWorker(clock), counts_(counts), finish_(finish) {}
  ~Job() override { ++counts_.deleted; }

 protected:
  void Work() override {
    ++counts_.ran;
    Event never;
    WaitEventOrStop(finish_ ? *finish_ : never, kInfinite);
  }

 private:
  Counts& counts_;
  Event* finish_;
};

TEST(DetachedWorker, FinishedWorkersDeleteThemselvesAndReapAllStopsTheRest) {
  SystemClock clock;
  Counts counts;
  DetachedWorkerList list(clock);
  Event finishNow;
  finishNow.Set();
  for (int i = 0; i < 5; ++i) list.Spawn(std::make_unique<Job>(clock, counts, &finishNow));
  for (int i = 0; i < 3; ++i) list.Spawn(std::make_unique<Job>(clock, counts, nullptr));
  // The five that end by themselves leave the list and delete themselves.
  for (int spins = 0; counts.deleted < 5 && spins < 5000; ++spins) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(counts.deleted.load(), 5);
  EXPECT_EQ(list.size(), 3u);
  list.ReapAll();
  EXPECT_EQ(counts.deleted.load(), 8);
  EXPECT_EQ(list.size(), 0u);
}

// Workers that end by themselves at the moment ReapAll takes them: each is
// deleted exactly once, by whichever side gets it.
TEST(DetachedWorker, WorkersFinishingDuringReapAllAreDeletedOnce) {
  SystemClock clock;
  for (int round = 0; round < 20; ++round) {
    Counts counts;
    Event finish;
    {
      DetachedWorkerList list(clock);
      for (int i = 0; i < 10; ++i) list.Spawn(std::make_unique<Job>(clock, counts, &finish));
      std::thread finisher([&] { finish.Set(); });
      list.ReapAll();
      finisher.join();
    }
    // Self-deleting workers may still be on their way out; wait for them.
    for (int spins = 0; counts.deleted < 10 && spins < 5000; ++spins) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(counts.deleted.load(), 10) << "round " << round;
    EXPECT_EQ(counts.ran.load(), 10);
  }
}

// A worker that ignores its stop request past the 5000 ms of ReapAll is
// not deleted under its feet: it deletes itself once its job ends.
class Stubborn : public DetachedWorker {
 public:
  Stubborn(Clock& clock, Counts& counts, Event& release) : DetachedWorker(clock), counts_(counts), release_(release) {}
  ~Stubborn() override { ++counts_.deleted; }

 protected:
  void Work() override { release_.Wait(clock(), kInfinite); }

 private:
  Counts& counts_;
  Event& release_;
};

TEST(DetachedWorker, AWorkerThatOutlastsReapAllDeletesItselfLater) {
  ManualClock clock;
  Counts counts;
  Event release;
  DetachedWorkerList list(clock);
  list.Spawn(std::make_unique<Stubborn>(clock, counts, release));
  std::atomic<bool> reaped{false};
  std::thread reaper([&] {
    list.ReapAll();
    reaped = true;
  });
  ASSERT_TRUE(clock.WaitForWaiters(2));  // the worker and ReapAll's Stop
  clock.Advance(4999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(reaped.load());
  clock.Advance(1);
  reaper.join();
  EXPECT_EQ(counts.deleted.load(), 0);
  release.Set();
  for (int spins = 0; counts.deleted < 1 && spins < 5000; ++spins) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counts.deleted.load(), 1);
}

}  // namespace
}  // namespace telvano
