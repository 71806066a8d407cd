#include "foundation/event.h"

#include <algorithm>

#include "foundation/gui_thread_check.h"
#include "platform/wait/wake_handle.h"

namespace telvano {

Waiter::Waiter() : wakeFd_(platform::CreateWakeHandle()) {}
Waiter::~Waiter() { platform::CloseWakeHandle(wakeFd_); }
void Waiter::Wake() { platform::SignalWakeHandle(wakeFd_); }
void Waiter::WakeForEvent() {
  if (clock_) clock_->WaiterRunning(this);
  Wake();
}
void Waiter::Drain() { platform::DrainWakeHandle(wakeFd_); }
bool Waiter::Block(int64_t timeoutMs, int fd) { return platform::WaitWakeOrReadable(wakeFd_, fd, timeoutMs); }

Event::Event(Mode mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

void Event::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  for (Waiter* w : waiters_) w->WakeForEvent();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

bool Event::Wait(Clock& clock, int64_t timeoutMs) { return WaitAny(clock, {this}, timeoutMs) == 0; }

bool Event::TryConsume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!set_) return false;
  if (mode_ == Mode::kAutoReset) set_ = false;
  return true;
}

void Event::AddWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.push_back(w);
}

void Event::RemoveWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), w));
}

namespace {
// One waiter per thread: a thread is in at most one wait at a time.
Waiter& ThisThreadWaiter() {
  thread_local Waiter waiter;
  return waiter;
}
}  // namespace

int WaitAny(Clock& clock, std::span<Event* const> events, int64_t timeoutMs, int fd) {
  CheckGuiThreadMayWait(timeoutMs);
  const int64_t deadline = timeoutMs < 0 ? -1 : clock.NowMs() + timeoutMs;
  Waiter& waiter = ThisThreadWaiter();
  waiter.clock_ = &clock;
  for (Event* e : events) e->AddWaiter(&waiter);
  clock.AddWaiter(&waiter);
  const int fdIndex = static_cast<int>(events.size());
  int result = kWaitTimeout;
  bool fdReadable = false;
  // Takes what is there: an event (first set first), the readable
  // descriptor, or the deadline reached.
  auto ready = [&] {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i]->TryConsume()) {
        result = static_cast<int>(i);
        return true;
      }
    }
    if (fdReadable) {
      result = fdIndex;
      return true;
    }
    if (deadline < 0 || clock.NowMs() < deadline) return false;
    // A descriptor that is readable now wins over the deadline: a manual
    // clock can pass the deadline before this thread has polled it.
    if (fd >= 0 && waiter.Block(0, fd)) result = fdIndex;
    return true;
  };
  for (;;) {
    waiter.Drain();
    // Checked before this thread counts as asleep, so that a test never
    // sees it asleep while it still has work to do (such as a deadline the
    // advance that woke it has passed); and checked again once counted: an
    // event set or a clock advance after that takes the mark away again
    // and wakes the sleep.
    if (ready()) break;
    clock.WaiterBlocking(&waiter);
    if (ready()) {
      clock.WaiterRunning(&waiter);
      break;
    }
    // A manual clock wakes us when it advances; a real one needs the
    // remaining time as the sleep's limit.
    const int64_t now = clock.NowMs();
    int64_t sleep = (deadline < 0 || clock.IsManual()) ? -1 : std::max<int64_t>(0, deadline - now);
    fdReadable = waiter.Block(sleep, fd);
    clock.WaiterRunning(&waiter);
  }
  clock.RemoveWaiter(&waiter);
  for (Event* e : events) e->RemoveWaiter(&waiter);
  waiter.clock_ = nullptr;
  return result;
}

}  // namespace telvano
