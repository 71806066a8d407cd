#pragma once
// The thread base with a cooperative stop. A derived class supplies Run();
// Run's loops wait with WaitEventOrStop and return once IsStopRequested.
//
// Stop asks the thread to end and waits for it up to a time-out; a thread
// that does not end in time is abandoned (it keeps running detached), never
// killed. Derived classes whose Run uses their own members call Stop in
// their own destructor, before those members go.
//
// Start is serialised by a lock; Stop must be called by the owner only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "platform/thread/thread_priority.h"

namespace telvano {

inline constexpr int64_t kStopTimeoutMs = 5000;
inline constexpr int64_t kDestructorStopTimeoutMs = 7000;
// Start waits this long for a previous, abandoned or finished thread.
inline constexpr int64_t kRestartWaitMs = 1000;
// Start(kPriorityOfCaller) gives the new thread the calling thread's priority.
inline constexpr int kPriorityOfCaller = 1000;

class WorkerThread {
 public:
  explicit WorkerThread(Clock& clock);
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Start(int priority = platform::kPriorityNormal);
  void Stop(int64_t timeoutMs = kStopTimeoutMs);

  bool IsStopRequested() const { return stopEvent_.IsSet(); }
  // Waits for `event` or the stop request; false only on time-out.
  bool WaitEventOrStop(Event& event, int64_t timeoutMs);
  // Waits for the stop request, `a` or `b`: 1 when the stop request fired,
  // 2 on time-out, 0 when a or b fired.
  int WaitEventOrStop(Event& a, Event& b, int64_t timeoutMs);

  // Set from Start until Run returns (or a Stop times out).
  bool IsRunning() const;
  // True while a thread handle is held (running, finished or abandoned).
  bool HasThread() const;

  Clock& clock() const { return clock_; }
  Event& stopEvent() { return stopEvent_; }

 protected:
  virtual void Run() = 0;
  // For a thread that deletes its own object at the end of Run: lets go of
  // the handle without waiting for it (the thread ends right after).
  void ReleaseOwnThread();

 private:
  // What the thread itself touches after Run returns lives apart from the
  // object, so that an abandoned thread never writes into freed memory.
  struct Exit {
    std::atomic<bool> running{true};
    Event finished{Event::Mode::kManualReset};
  };

  void ReleaseThread();

  Clock& clock_;
  Event stopEvent_{Event::Mode::kManualReset};
  std::mutex startLock_;
  std::thread thread_;
  std::shared_ptr<Exit> exit_;
};

}  // namespace telvano
