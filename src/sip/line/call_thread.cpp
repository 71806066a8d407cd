#include "sip/line/call_thread.h"

#include "foundation/gui_thread_check.h"
#include "foundation/worker_thread.h"
#include "platform/thread/thread_priority.h"

namespace telvano::sip {

CallThread::~CallThread() { Stop(kDestructorStopTimeoutMs); }

void CallThread::Start(int priority, std::function<void()> body) {
  stop_.Reset();
  auto finished = std::make_shared<Event>(Event::Mode::kManualReset);
  std::thread previous = std::move(thread_);
  thread_ = std::thread([previous = std::move(previous), finished, priority, body = std::move(body)]() mutable {
    if (previous.joinable()) previous.join();
    platform::SetCurrentThreadPriority(priority);
    body();
    finished->Set();
  });
  finished_ = std::move(finished);
}

void CallThread::Stop(int64_t timeoutMs) {
  if (!thread_.joinable()) return;
  stop_.Set();
  // A Line goes (settings changed, or shut-down): its call ends on the stop
  // request, so this joins a thread that is ending.
  GuiWaitAllowed joiningStoppedThread;
  if (finished_->Wait(clock_, timeoutMs)) {
    thread_.join();
  } else {
    thread_.detach();  // abandoned: it ends on its own, or never
  }
  finished_.reset();
}

}  // namespace telvano::sip
