#include "foundation/worker_thread.h"

#include "foundation/gui_thread_check.h"

namespace telvano {

WorkerThread::WorkerThread(Clock& clock) : clock_(clock) {}

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) Stop(kDestructorStopTimeoutMs);
  ReleaseThread();
}

bool WorkerThread::HasThread() const { return thread_.joinable(); }

bool WorkerThread::IsRunning() const { return exit_ && exit_->running.load(); }

void WorkerThread::ReleaseThread() {
  if (!thread_.joinable()) return;
  if (exit_ && exit_->finished.IsSet()) {
    thread_.join();
  } else {
    thread_.detach();  // abandoned: it ends on its own, or never
  }
  exit_.reset();
}

void WorkerThread::ReleaseOwnThread() {
  if (thread_.joinable()) thread_.detach();
  exit_.reset();
}

void WorkerThread::Start(int priority) {
  std::lock_guard<std::mutex> lock(startLock_);
  if (thread_.joinable()) {
    if (exit_->running.load()) return;  // a thread is already running
    GuiWaitAllowed joiningFinishedThread;  // it has left Run, or was abandoned
    exit_->finished.Wait(clock_, kRestartWaitMs);
    ReleaseThread();
  }
  stopEvent_.Reset();
  if (priority == kPriorityOfCaller) priority = platform::CurrentThreadPriority();
  auto exit = std::make_shared<Exit>();
  exit_ = exit;
  thread_ = std::thread([this, exit, priority] {
    platform::SetCurrentThreadPriority(priority);
    Run();
    exit->running = false;
    exit->finished.Set();
  });
}

void WorkerThread::Stop(int64_t timeoutMs) {
  if (!thread_.joinable()) return;
  stopEvent_.Set();
  // Stopping a thread: its loops end on the stop event, so this is a join
  // of a thread that is ending (the GUI thread stops pumps, players and
  // RTP sessions this way).
  GuiWaitAllowed joiningStoppedThread;
  if (exit_->finished.Wait(clock_, timeoutMs)) {
    thread_.join();
    exit_.reset();
  } else {
    exit_->running = false;  // abandoned; the handle is kept for a later Start
  }
}

bool WorkerThread::WaitEventOrStop(Event& event, int64_t timeoutMs) {
  return WaitAny(clock_, {&stopEvent_, &event}, timeoutMs) != kWaitTimeout;
}

int WorkerThread::WaitEventOrStop(Event& a, Event& b, int64_t timeoutMs) {
  int r = WaitAny(clock_, {&stopEvent_, &a, &b}, timeoutMs);
  if (r == 0) return 1;
  if (r == kWaitTimeout) return 2;
  return 0;
}

}  // namespace telvano
