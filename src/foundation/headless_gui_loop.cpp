#include "foundation/headless_gui_loop.h"

#include <algorithm>
#include <vector>

#include "foundation/gui_thread_check.h"

namespace telvano {

namespace {
constexpr int kMaxRounds = 1000;
}

HeadlessGuiLoop::HeadlessGuiLoop(Clock& clock) : clock_(clock), guiThread_(std::this_thread::get_id()) {}

void HeadlessGuiLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.Set();
}

void HeadlessGuiLoop::SetTimer(uintptr_t id, int64_t periodMs, std::function<void()> onExpiry) {
  if (periodMs < 0) periodMs = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_[id] = Timer{periodMs, clock_.NowMs() + periodMs, nextGeneration_++, std::move(onExpiry)};
  }
  wake_.Set();
}

void HeadlessGuiLoop::KillTimer(uintptr_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase(id);
}

bool HeadlessGuiLoop::IsTimerArmed(uintptr_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.count(id) != 0;
}

bool HeadlessGuiLoop::IsGuiThread() const { return guiThread_.load() == std::this_thread::get_id(); }

void HeadlessGuiLoop::BindThisThread() { guiThread_ = std::this_thread::get_id(); }

void HeadlessGuiLoop::WatchDescriptor(int fd, std::function<void()> onReadable) {
  watchFd_ = fd;
  onReadable_ = std::move(onReadable);
}

void HeadlessGuiLoop::Quit() {
  quit_ = true;
  wake_.Set();
}

int64_t HeadlessGuiLoop::MsUntilNextTimer() {
  int64_t now = clock_.NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t best = -1;
  for (const auto& [id, t] : timers_) {
    int64_t left = t.dueMs > now ? t.dueMs - now : 0;
    if (best < 0 || left < best) best = left;
  }
  return best;
}

size_t HeadlessGuiLoop::RunRound() {
  size_t ran = 0;
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    if (quit_) {
      // Keep what was not run, in order, ahead of anything posted since.
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.insert(tasks_.begin(), std::make_move_iterator(tasks.begin() + static_cast<std::ptrdiff_t>(ran)),
                    std::make_move_iterator(tasks.end()));
      return ran;
    }
    task();
    ++ran;
  }
  // Timers due now, earliest first; each fires at most once per round.
  int64_t now = clock_.NowMs();
  std::vector<std::pair<int64_t, uintptr_t>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, t] : timers_) {
      if (t.dueMs <= now) due.emplace_back(t.dueMs, id);
    }
  }
  std::sort(due.begin(), due.end());
  for (const auto& [dueMs, id] : due) {
    if (quit_) break;
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = timers_.find(id);
      // Killed or re-armed by an earlier handler of this round.
      if (it == timers_.end() || it->second.dueMs > now) continue;
      it->second.dueMs = now + it->second.periodMs;
      handler = it->second.onExpiry;
    }
    handler();  // may kill or re-arm its own timer
    ++ran;
  }
  return ran;
}

size_t HeadlessGuiLoop::RunPending() {
  BindThisThread();
  GuiThreadScope serving;
  size_t total = 0;
  for (int round = 0; round < kMaxRounds && !quit_; ++round) {
    size_t ran = RunRound();
    if (ran == 0) break;
    total += ran;
  }
  return total;
}

void HeadlessGuiLoop::Run() {
  BindThisThread();
  GuiThreadScope serving;
  while (!quit_) {
    RunRound();
    if (quit_) break;
    bool tasksWaiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasksWaiting = !tasks_.empty();
    }
    if (tasksWaiting) continue;
    int64_t timeout = MsUntilNextTimer();
    if (timeout == 0) continue;
    Event* events[] = {&wake_};
    int r;
    {
      GuiThreadScope idle(false);  // the loop's own wait for work
      r = WaitAny(clock_, events, timeout < 0 ? kInfinite : timeout, watchFd_);
    }
    if (r == 1 && onReadable_) onReadable_();
  }
}

}  // namespace telvano
