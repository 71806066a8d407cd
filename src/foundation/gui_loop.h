#pragma once
// The GUI thread as a loop: posted tasks and numbered timers, all run on
// the one thread that runs the loop. The Qt window brings one
// implementation; --headless and the tests use HeadlessGuiLoop. Nothing the
// loop runs may wait: an implementation marks its thread with
// GuiThreadScope while it serves it (foundation/gui_thread_check.h).

#include <cstdint>
#include <functional>

namespace telvano {

class GuiLoop {
 public:
  virtual ~GuiLoop() = default;
  // Any thread: run `task` on the GUI thread, in posting order.
  virtual void Post(std::function<void()> task) = 0;
  // GUI thread: arm (or re-arm, replacing) timer `id` with a period; it
  // fires every period until killed, like a window timer. Handlers usually
  // kill their timer first and re-arm it where they need to.
  virtual void SetTimer(uintptr_t id, int64_t periodMs, std::function<void()> onExpiry) = 0;
  virtual void KillTimer(uintptr_t id) = 0;
  virtual bool IsTimerArmed(uintptr_t id) const = 0;
  // True on the thread that runs the loop.
  virtual bool IsGuiThread() const = 0;
};

}  // namespace telvano
