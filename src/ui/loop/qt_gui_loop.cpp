#include "ui/loop/qt_gui_loop.h"

#include <algorithm>
#include <cstdint>

#include <QThread>
#include <QTimer>

#include "foundation/gui_thread_check.h"

namespace telvano {

struct QtGuiLoop::Timer {
  std::unique_ptr<QTimer> timer;
  // Shared so that a handler which re-arms its own timer with a new
  // handler does not destroy the one that is running.
  std::shared_ptr<std::function<void()>> onExpiry;
};

QtGuiLoop::QtGuiLoop() : context_(std::make_unique<QObject>()) {}

QtGuiLoop::~QtGuiLoop() {
  for (auto& [id, timer] : timers_) timer->timer->stop();
  timers_.clear();
}

void QtGuiLoop::Post(std::function<void()> task) {
  // Queued calls to one receiver are delivered in the order they were posted.
  QMetaObject::invokeMethod(
      context_.get(),
      [task = std::move(task)] {
        GuiThreadScope serving;
        task();
      },
      Qt::QueuedConnection);
}

void QtGuiLoop::SetTimer(uintptr_t id, int64_t periodMs, std::function<void()> onExpiry) {
  std::shared_ptr<Timer>& slot = timers_[id];
  if (!slot) {
    slot = std::make_shared<Timer>();
    slot->timer = std::make_unique<QTimer>();
    slot->timer->setTimerType(Qt::PreciseTimer);
    Timer* raw = slot.get();
    QObject::connect(raw->timer.get(), &QTimer::timeout, raw->timer.get(), [raw] {
      std::shared_ptr<std::function<void()>> handler = raw->onExpiry;
      if (!handler || !*handler) return;
      GuiThreadScope serving;
      (*handler)();
    });
  }
  slot->onExpiry = std::make_shared<std::function<void()>>(std::move(onExpiry));
  slot->timer->start(static_cast<int>(std::clamp<int64_t>(periodMs, 0, INT32_MAX)));
}

void QtGuiLoop::KillTimer(uintptr_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // The QTimer stays (a handler may be killing its own timer while it runs);
  // only its handler and its schedule go.
  it->second->timer->stop();
  it->second->onExpiry.reset();
}

bool QtGuiLoop::IsTimerArmed(uintptr_t id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->timer->isActive();
}

bool QtGuiLoop::IsGuiThread() const { return QThread::currentThread() == context_->thread(); }

}  // namespace telvano
