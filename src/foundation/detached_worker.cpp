#include "foundation/detached_worker.h"

#include <algorithm>

namespace telvano {

// Shared by the list and its workers, so that a worker abandoned at exit
// can still unlink itself after the list object is gone.
struct DetachedWorker::ListState {
  std::mutex lock;
  std::vector<DetachedWorker*> workers;
  // Workers that unlinked themselves and are on their way out; `gone` is
  // set while there are none.
  int leaving = 0;
  Event gone{Event::Mode::kManualReset, true};
};

DetachedWorker::DetachedWorker(Clock& clock) : WorkerThread(clock) {}

DetachedWorker::~DetachedWorker() = default;

void DetachedWorker::Run() {
  Work();
  bool deleteSelf = false;
  bool counted = false;  // in `leaving`, which ReapAll waits on
  {
    std::lock_guard<std::mutex> lock(list_->lock);
    workDone_ = true;
    auto& workers = list_->workers;
    auto it = std::find(workers.begin(), workers.end(), this);
    if (it != workers.end()) {
      workers.erase(it);
      deleteSelf = true;
      counted = true;
      if (list_->leaving++ == 0) list_->gone.Reset();
    } else if (place_ == Place::kOrphaned) {
      deleteSelf = true;  // ReapAll gave up waiting for us
    }
    // Otherwise ReapAll has taken us and deletes us after its Stop.
  }
  if (!deleteSelf) return;
  { std::lock_guard<std::mutex> started(spawnLock_); }
  std::shared_ptr<ListState> list = list_;
  ReleaseOwnThread();
  delete this;
  if (counted) {
    std::lock_guard<std::mutex> lock(list->lock);
    if (--list->leaving == 0) list->gone.Set();
  }
}

DetachedWorkerList::DetachedWorkerList(Clock& clock) : clock_(clock), state_(std::make_shared<DetachedWorker::ListState>()) {}

DetachedWorkerList::~DetachedWorkerList() { ReapAll(); }

void DetachedWorkerList::Spawn(std::unique_ptr<DetachedWorker> worker) {
  DetachedWorker* w = worker.release();
  std::lock_guard<std::mutex> started(w->spawnLock_);
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    w->list_ = state_;
    w->place_ = DetachedWorker::Place::kListed;
    state_->workers.push_back(w);
  }
  w->Start(platform::kPriorityNormal);
}

size_t DetachedWorkerList::size() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->workers.size();
}

void DetachedWorkerList::ReapAll() {
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    for (DetachedWorker* w : state_->workers) w->stopEvent().Set();
  }
  for (;;) {
    DetachedWorker* w = nullptr;
    {
      std::lock_guard<std::mutex> lock(state_->lock);
      if (state_->workers.empty()) break;
      w = state_->workers.front();
      state_->workers.erase(state_->workers.begin());
      w->place_ = DetachedWorker::Place::kReaping;
    }
    { std::lock_guard<std::mutex> started(w->spawnLock_); }
    w->Stop(kStopTimeoutMs);
    bool done;
    {
      std::lock_guard<std::mutex> lock(state_->lock);
      done = w->workDone_;
      if (!done) w->place_ = DetachedWorker::Place::kOrphaned;
    }
    if (done) delete w;
  }
  state_->gone.Wait(clock_, kStopTimeoutMs);
}

}  // namespace telvano
