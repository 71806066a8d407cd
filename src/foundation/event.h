#pragma once
// Events and waits with the Win32 meaning, with every time-out measured on
// a Clock.
//
// A manual-reset event stays signalled until Reset; an auto-reset event is
// cleared by the one wait it releases. WaitAny returns the lowest index of
// the signalled events, like a wait for any of several objects.

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

#include "foundation/clock.h"

namespace telvano {

inline constexpr int64_t kInfinite = -1;
inline constexpr int kWaitTimeout = -1;

class Event;

// One blocked thread: a descriptor it sleeps on, written by whatever may
// release it (an event being set, a manual clock advancing).
class Waiter {
 public:
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  void Wake();
  // Wakes it for an event: the clock it waits on learns at once that it is
  // no longer asleep.
  void WakeForEvent();
  // Sleeps until woken, until `fd` (when >= 0) is readable, or until
  // timeoutMs real milliseconds pass (kInfinite: no limit). Returns true
  // when `fd` is readable.
  bool Block(int64_t timeoutMs, int fd);
  void Drain();

 private:
  friend int WaitAny(Clock&, std::span<Event* const>, int64_t, int);
  int wakeFd_;
  Clock* clock_ = nullptr;  // the clock of the wait in progress
};

class Event {
 public:
  enum class Mode { kManualReset, kAutoReset };
  explicit Event(Mode mode = Mode::kManualReset, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // Waits for this event alone; true when it was signalled, false on
  // time-out.
  bool Wait(Clock& clock, int64_t timeoutMs);

 private:
  friend int WaitAny(Clock&, std::span<Event* const>, int64_t, int);
  bool TryConsume();
  void AddWaiter(Waiter* w);
  void RemoveWaiter(Waiter* w);

  const Mode mode_;
  mutable std::mutex mutex_;
  bool set_;
  std::vector<Waiter*> waiters_;
};

// Waits until one of `events` is signalled, `fd` (when >= 0) is readable,
// or the time-out passes on `clock`. Returns the index of the first
// signalled event, events.size() when `fd` became readable, or
// kWaitTimeout. An auto-reset event that is reported is consumed.
int WaitAny(Clock& clock, std::span<Event* const> events, int64_t timeoutMs, int fd = -1);
inline int WaitAny(Clock& clock, std::initializer_list<Event*> events, int64_t timeoutMs, int fd = -1) {
  return WaitAny(clock, std::span<Event* const>(events.begin(), events.size()), timeoutMs, fd);
}

}  // namespace telvano
