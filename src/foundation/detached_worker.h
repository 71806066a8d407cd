#pragma once
// Workers that outlive whoever started them (the bridge between two calls
// after a transfer): spawned into a DetachedWorkerList, they delete
// themselves when their job ends; at process exit ReapAll stops and deletes
// the rest. Each worker is deleted exactly once, by itself or by ReapAll.
//
// The list is one object per process, created by main (see
// ProcessContext) and passed to whoever spawns.

#include <memory>
#include <mutex>
#include <vector>

#include "foundation/worker_thread.h"

namespace telvano {

class DetachedWorkerList;

class DetachedWorker : public WorkerThread {
 public:
  explicit DetachedWorker(Clock& clock);
  ~DetachedWorker() override;

 protected:
  // The job, on the worker's own thread. Loops wait with WaitEventOrStop
  // and return once IsStopRequested. The derived class owns its payloads
  // (for a bridge, its two dialogs); they go with the worker.
  virtual void Work() = 0;

 private:
  friend class DetachedWorkerList;
  struct ListState;
  enum class Place { kListed, kReaping, kOrphaned };

  void Run() final;

  std::shared_ptr<ListState> list_;
  Place place_ = Place::kListed;  // under the list's lock
  bool workDone_ = false;         // under the list's lock
  // Held by Spawn until the thread has been started, so that a worker that
  // ends at once does not delete itself under Start's feet.
  std::mutex spawnLock_;
};

class DetachedWorkerList {
 public:
  explicit DetachedWorkerList(Clock& clock);
  // Reaps what is still listed.
  ~DetachedWorkerList();
  DetachedWorkerList(const DetachedWorkerList&) = delete;
  DetachedWorkerList& operator=(const DetachedWorkerList&) = delete;

  // Takes the worker, links it and starts its thread at normal priority.
  void Spawn(std::unique_ptr<DetachedWorker> worker);
  // At process exit: asks every listed worker to stop, then stops (5000 ms
  // each) and deletes them one by one. A worker that does not stop in time
  // is left to delete itself when its job ends, never deleted under it.
  // Workers that ended by themselves meanwhile are waited for (up to 5000
  // ms) until they are gone.
  void ReapAll();
  size_t size() const;

 private:
  Clock& clock_;
  std::shared_ptr<DetachedWorker::ListState> state_;
};

}  // namespace telvano
