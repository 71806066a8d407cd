#pragma once
// The members of a conference and one mixing pass over them: each member's
// source is read, and each member is written a mix of everyone else, so
// that nobody hears themselves. Plain code without threads or locks; the
// ConferenceMixer thread runs passes under its lock, tests run them
// directly.
//
// Audio is 8000 Hz mono in the device scale (full scale kDevicePeak). A
// pass moves at most kMixFrames frames. Its size follows what the members
// have: a member with nothing to give for over kMemberIdleMs no longer
// holds the others back; while someone speaks the quiet members are waited
// for only until the speaker is 40 ms ahead; a member more than 200 ms
// ahead of everyone is drained. Sums are not limited; the sinks limit.
//
// A member who joins is faded in over its first kFadeFrames, and what a
// member leaving still had waiting is faded out into the others' next
// mix, so that nobody hears a click when someone comes or goes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/stream/audio_stream.h"

namespace telvano {

inline constexpr int kMixRate = 8000;
inline constexpr int kMixFrames = 160;
// The local user's member id (lines are 0-5).
inline constexpr int kLocalMemberId = -1;
// A member that delivered nothing for this long stops counting for the
// pass size.
inline constexpr int64_t kMemberIdleMs = 1000;
// The noise floor a new member starts with (about -39 dB of full scale).
inline constexpr int32_t kInitialNoiseFloor = 5792;
// Length of the fade of a member joining or leaving (10 ms).
inline constexpr int kFadeFrames = 80;

struct ConferenceMember {
  int id = kLocalMemberId;
  AudioSourceRef source;
  AudioSinkRef sink;
  // Tick of the last pass in which the member delivered audio.
  uint32_t lastActive = 0;
  bool speaking = false;
  int32_t noiseFloor = kInitialNoiseFloor;
  // Nothing has been added to `mix` in this pass yet.
  bool pendingClear = false;
  std::array<int32_t, kMixFrames> mix{};
  // Frames the source had at the start of the pass.
  int available = 0;
  // Frames of the fade-in still to come.
  int fadeIn = kFadeFrames;
};

class ConferenceMix {
 public:
  // Replaces any member with this id; the new one goes to the head. A
  // source of another rate or channel count is adapted to 8000 Hz mono.
  void Add(int id, AudioSourceRef source, AudioSinkRef sink, uint32_t now);
  // False when there was no member with this id. What its source has
  // waiting (up to kFadeFrames) is faded out into the next pass.
  bool Remove(int id);
  void Clear() {
    members_.clear();
    tailLength_ = 0;
  }
  size_t size() const { return members_.size(); }
  const ConferenceMember* Find(int id) const;

  // The pass size for the members as they are now (reads End/Position of
  // every source and notes it as the member's `available`).
  int PassSize(uint32_t now);
  // One pass at `now`: decides its size n, reads, mixes and writes n
  // frames to every member's sink. Returns n (0: nothing moved).
  int Pass(uint32_t now);

 private:
  std::vector<std::unique_ptr<ConferenceMember>> members_;
  std::array<int32_t, kMixFrames> scratch_{};
  // The faded-out audio of members who left, for everyone's next mix.
  std::array<int32_t, kFadeFrames> tail_{};
  int tailLength_ = 0;
};

// The pacing of the passes on a millisecond clock: passes keep to real
// time, at most about 25 ms ahead of it (50 ms after a short wait), and a
// clock more than about 62 ms behind jumps forward.
class MixPacer {
 public:
  enum class Step {
    kMix,           // mix now
    kWaitThenMix,   // wait kAheadWaitMs, then mix
    kWaitThenLook,  // wait kAheadWaitMs, then decide again
  };
  static constexpr int64_t kAheadWaitMs = 10;

  explicit MixPacer(int64_t startMs) : clock8_(startMs * 8) {}
  Step Decide(int64_t nowMs);
  // A pass of n frames ran at nowMs.
  void Passed(int n, int64_t nowMs);
  // The wait after a pass of n frames.
  static int64_t WaitAfter(int n) { return n / 20 + 5; }
  // The running clock in ms (in eighths of a ms inside, one per frame).
  int64_t clockMs() const { return clock8_ / 8; }

 private:
  int64_t clock8_;
};

}  // namespace telvano
