#pragma once
// The GUI thread without a window system: posted tasks in posting order and
// numbered periodic timers measured on a Clock. Run() serves them on the
// calling thread until Quit(); tests instead call RunPending() after
// advancing a ManualClock, which runs exactly the work that is due.
//
// Timers behave like window timers: a timer that is late fires once, and
// its next expiry is one period after it fired.
//
// Run and RunPending mark the calling thread as the served GUI thread for
// their duration (every wait on the Clock there is checked); Run's own
// wait for work is not.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/gui_loop.h"

namespace telvano {

class HeadlessGuiLoop final : public GuiLoop {
 public:
  // The constructing thread counts as the GUI thread until Run or
  // RunPending is called on another one.
  explicit HeadlessGuiLoop(Clock& clock);

  void Post(std::function<void()> task) override;
  void SetTimer(uintptr_t id, int64_t periodMs, std::function<void()> onExpiry) override;
  void KillTimer(uintptr_t id) override;
  bool IsTimerArmed(uintptr_t id) const override;
  bool IsGuiThread() const override;

  // Serves tasks and timers until Quit; `onReadable` runs on this thread
  // whenever `fd` (when >= 0) is readable (it must consume what it reads).
  void Run();
  void WatchDescriptor(int fd, std::function<void()> onReadable);
  // Any thread: Run returns after the task or timer in progress.
  void Quit();
  bool quitRequested() const { return quit_.load(); }

  // Runs the posted tasks and the timers due now, repeating while that
  // work posts more or re-arms a timer that is due at once (at most 1000
  // rounds). Returns the number of tasks and expiries run.
  size_t RunPending();
  // Milliseconds from now to the next timer expiry; -1 when none is armed.
  int64_t MsUntilNextTimer();

 private:
  struct Timer {
    int64_t periodMs;
    int64_t dueMs;
    uint64_t generation;
    std::function<void()> onExpiry;
  };

  size_t RunRound();
  void BindThisThread();

  Clock& clock_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::map<uintptr_t, Timer> timers_;
  uint64_t nextGeneration_ = 1;
  Event wake_{Event::Mode::kAutoReset};
  std::atomic<bool> quit_{false};
  std::atomic<std::thread::id> guiThread_;
  int watchFd_ = -1;
  std::function<void()> onReadable_;
};

}  // namespace telvano
