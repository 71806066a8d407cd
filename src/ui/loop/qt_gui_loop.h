#pragma once
// The GUI loop of the phone core on Qt's event loop. Posted tasks become
// queued calls on the thread that created the loop (the QApplication's
// thread), so they run in posting order; numbered timers are QTimers that
// keep firing until killed, like window timers.

#include <map>
#include <memory>

#include <QObject>

#include "foundation/gui_loop.h"

class QTimer;

namespace telvano {

class QtGuiLoop final : public GuiLoop {
 public:
  // Create on the GUI thread, after the QApplication.
  QtGuiLoop();
  ~QtGuiLoop() override;
  QtGuiLoop(const QtGuiLoop&) = delete;
  QtGuiLoop& operator=(const QtGuiLoop&) = delete;

  void Post(std::function<void()> task) override;
  void SetTimer(uintptr_t id, int64_t periodMs, std::function<void()> onExpiry) override;
  void KillTimer(uintptr_t id) override;
  bool IsTimerArmed(uintptr_t id) const override;
  bool IsGuiThread() const override;

 private:
  struct Timer;
  // Receives the queued calls; tasks posted after the loop is gone are
  // dropped with it.
  std::unique_ptr<QObject> context_;
  std::map<uintptr_t, std::shared_ptr<Timer>> timers_;
};

}  // namespace telvano
