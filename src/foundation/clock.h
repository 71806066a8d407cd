#pragma once
// The one source of time. Every tick-count reading, calendar reading and
// wait with a time-out goes through a Clock, so that tests can run a
// 120-second time-out in microseconds on a ManualClock.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace telvano {

class Waiter;

// Broken-down local time, as the log file names and status texts need it.
struct LocalTime {
  int year = 1970;  // full year
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 = Sunday
};

// "hh:mm:ss", as the log, the SIP trace and the status texts show the time.
std::string TimeOfDayText(const LocalTime& t);

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since an arbitrary start; never goes backwards.
  virtual int64_t NowMs() = 0;
  // The 32-bit millisecond tick count (wraps after 49.7 days), for the
  // places that take identifiers or counters from the tick count.
  uint32_t TickCount() { return static_cast<uint32_t>(NowMs()); }
  // Calendar time: seconds since 1 January 1970.
  virtual int64_t WallSeconds() = 0;
  // Local time of a calendar time.
  virtual LocalTime ToLocal(int64_t wallSeconds) = 0;
  LocalTime LocalNow() { return ToLocal(WallSeconds()); }

  // True for a clock whose time moves only when a test advances it: waits
  // then block without a real time-out and are woken by the advance.
  virtual bool IsManual() const { return false; }

  // Sleeps for ms on this clock (an event-less wait).
  void Sleep(int64_t ms);

  // Waiters register while they block so that a manual clock can wake them
  // when time moves. A real clock ignores them.
  virtual void AddWaiter(Waiter*) {}
  virtual void RemoveWaiter(Waiter*) {}
  // Around each sleep of a registered waiter: it is about to block, and it
  // has woken up (for whatever reason).
  virtual void WaiterBlocking(Waiter*) {}
  virtual void WaiterRunning(Waiter*) {}
};

// Real time: steady clock for ticks, system clock and the local time zone for
// calendar time.
class SystemClock final : public Clock {
 public:
  int64_t NowMs() override;
  int64_t WallSeconds() override;
  LocalTime ToLocal(int64_t wallSeconds) override;
};

// Test time: reading returns the set time; Advance wakes every wait whose
// deadline has passed. Calendar time moves with the tick count from the
// calendar start given (UTC is used as the local zone, so tests are
// independent of the machine's zone).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startMs = 1000000, int64_t wallStart = 1767225600 /* 2026-01-01 */);

  int64_t NowMs() override;
  int64_t WallSeconds() override;
  LocalTime ToLocal(int64_t wallSeconds) override;
  bool IsManual() const override { return true; }

  void Advance(int64_t ms);
  void SetWallSeconds(int64_t wall);

  // Blocks (in real time, at most realLimitMs) until at least `count`
  // threads are asleep in a wait on this clock. A thread woken by an
  // Advance (or by its event) counts again only once it has gone back to
  // sleep, so a test can advance step by step and know that the threads
  // under test have seen each step. Returns false when the real limit
  // passed first.
  bool WaitForWaiters(size_t count, int64_t realLimitMs = 5000);
  // Threads asleep in a wait on this clock now.
  size_t WaiterCount();

  void AddWaiter(Waiter* w) override;
  void RemoveWaiter(Waiter* w) override;
  void WaiterBlocking(Waiter* w) override;
  void WaiterRunning(Waiter* w) override;

 private:
  std::mutex mutex_;
  std::condition_variable waitersChanged_;
  int64_t nowMs_;
  int64_t wallAtStart_;
  int64_t startMs_;
  std::set<Waiter*> waiters_;  // registered: woken by Advance
  std::set<Waiter*> asleep_;   // registered and asleep since the last Advance
};

}  // namespace telvano
