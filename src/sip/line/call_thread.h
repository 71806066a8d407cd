#pragma once
// The thread of a Line's calls. Each call runs on a thread of its own,
// started at once: the thread of the call before has finished its call by
// then (a Line takes a new call only once the last one is over), and the
// new thread reaps it before it runs the new call. So starting a call never
// joins a thread, neither under the engine's lines lock nor on the GUI
// thread.
//
// Start is called under the Line's lock; Stop by the owner only (its
// destructor).

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "foundation/clock.h"
#include "foundation/event.h"

namespace telvano::sip {

class CallThread {
 public:
  explicit CallThread(Clock& clock) : clock_(clock) {}
  // Stops the call in progress (kDestructorStopTimeoutMs).
  ~CallThread();
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;

  // Runs `body` on a new thread at `priority`, after the thread of the
  // call before has ended.
  void Start(int priority, std::function<void()> body);
  // Asks the call in progress to end (stopEvent) and waits up to timeoutMs
  // for its thread; a thread that does not end in time is abandoned, never
  // killed.
  void Stop(int64_t timeoutMs);

  Event& stopEvent() { return stop_; }
  bool IsStopRequested() const { return stop_.IsSet(); }

 private:
  Clock& clock_;
  Event stop_{Event::Mode::kManualReset};
  std::thread thread_;
  // Set by the latest thread when its body has returned.
  std::shared_ptr<Event> finished_;
};

}  // namespace telvano::sip
