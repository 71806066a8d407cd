/*
 * Runs the passes of a ConferenceMix on a worker thread that starts with the first member and
 * stops with the last. Run asks a MixPacer when to mix, makes one pass under lock_, reports its
 * size to the pacer and sleeps. The owner's calls and the queries take the same lock, so they wait
 * for a running pass to end.
 */
#include "media/conference/conference_mixer.h"

#include "platform/thread/thread_priority.h"

namespace telvano {

ConferenceMixer::ConferenceMixer(Clock& clock) : WorkerThread(clock) {}

ConferenceMixer::~ConferenceMixer() {
  // Run uses members of this class, which are destroyed before the base class, so the thread is
  // stopped here.
  WorkerThread::Stop(kDestructorStopTimeoutMs);
  std::lock_guard<std::mutex> guard(lock_);
  mix_.Clear();
}

void ConferenceMixer::AddMember(int id, AudioSourceRef source, AudioSinkRef sink) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    mix_.Add(id, std::move(source), std::move(sink), clock().TickCount());
  }
  Start(platform::kPriorityHighest);
}

void ConferenceMixer::RemoveMember(int id) {
  bool empty;
  {
    std::lock_guard<std::mutex> guard(lock_);
    mix_.Remove(id);
    empty = mix_.size() == 0;
  }
  // Called after lock_ is released, because Run needs the lock to finish a pass and reach its stop
  // check.
  if (empty) Stop(kStopTimeoutMs);
}

void ConferenceMixer::Clear() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    mix_.Clear();
  }
  Stop(kStopTimeoutMs);
}

size_t ConferenceMixer::MemberCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return mix_.size();
}

bool ConferenceMixer::HasMember(int id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return mix_.Find(id) != nullptr;
}

bool ConferenceMixer::IsSpeaking(int id) const {
  std::lock_guard<std::mutex> guard(lock_);
  const ConferenceMember* m = mix_.Find(id);
  return m && m->speaking;
}

uint64_t ConferenceMixer::passes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return passes_;
}

uint64_t ConferenceMixer::framesMixed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return framesMixed_;
}

void ConferenceMixer::Run() {
  MixPacer pacer(clock().NowMs());
  while (!IsStopRequested()) {
    switch (pacer.Decide(clock().NowMs())) {
      case MixPacer::Step::kMix: break;
      case MixPacer::Step::kWaitThenMix:
        WaitEventOrStop(never_, MixPacer::kAheadWaitMs);
        break;
      case MixPacer::Step::kWaitThenLook:
        WaitEventOrStop(never_, MixPacer::kAheadWaitMs);
        continue;
    }
    if (IsStopRequested()) break;
    // Read again, since the wait above may have taken 10 ms.
    const int64_t now = clock().NowMs();
    int n;
    {
      std::lock_guard<std::mutex> guard(lock_);
      n = mix_.Pass(static_cast<uint32_t>(now));
      if (n > 0) {
        ++passes_;
        framesMixed_ += static_cast<uint64_t>(n);
      }
    }
    pacer.Passed(n, now);
    // A full pass carries 20 ms of audio but waits 13 ms, so a late mixer can catch up; an empty
    // pass waits 5 ms.
    WaitEventOrStop(never_, MixPacer::WaitAfter(n));
  }
}

}  // namespace telvano
