#pragma once
// The conference mixer: a thread at the highest priority that runs the
// mixing passes of ConferenceMix, paced on the Clock, while it has
// members. Members are the local user (id kLocalMemberId: the microphone's
// ring as source, the speaker's ring as sink) and the lines in the
// conference (their received audio and their send path).
//
// Threads: AddMember, RemoveMember and Clear are called by the owner (the
// GUI thread); they change the member list under the lock that the thread
// holds for a whole pass, so a member joins or leaves between two passes
// and the others' streams go on without a gap. The sources and sinks are
// filled and drained by the sound-device and RTP threads.

#include <cstddef>
#include <mutex>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/worker_thread.h"
#include "media/conference/conference_mix.h"
#include "media/stream/audio_stream.h"

namespace telvano {

class ConferenceMixer final : public WorkerThread {
 public:
  explicit ConferenceMixer(Clock& clock);
  ~ConferenceMixer() override;

  // Replaces any member with this id and starts the thread when it is not
  // running.
  void AddMember(int id, AudioSourceRef source, AudioSinkRef sink);
  // Releases the member with this id; the thread stops (5000 ms) when no
  // member is left.
  void RemoveMember(int id);
  // Releases every member and stops the thread.
  void Clear();
  size_t MemberCount() const;
  bool HasMember(int id) const;
  // The member's speaking flag (false for no such member).
  bool IsSpeaking(int id) const;
  // Passes run so far, and frames moved by them (for tests and benches).
  uint64_t passes() const;
  uint64_t framesMixed() const;

 protected:
  void Run() override;

 private:
  mutable std::mutex lock_;
  ConferenceMix mix_;
  uint64_t passes_ = 0;
  uint64_t framesMixed_ = 0;
  // Waits between passes are cut short by the stop request only.
  Event never_{Event::Mode::kManualReset};
};

}  // namespace telvano
