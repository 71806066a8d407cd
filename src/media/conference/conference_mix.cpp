/*
 * Mixes blocks of audio so that each member's sink gets the sum of the other members' sources.
 * Pass first calls PassSize, which also notes what each source holds, then reads each source once
 * and adds the block to the other mixes. Remove leaves a fading remainder in tail_, which the next
 * passes add to every mix. MixPacer shares no state with this; it tells a calling loop when a pass
 * is due.
 */
#include "media/conference/conference_mix.h"

#include <algorithm>
#include <cstdlib>

#include "media/stream/adapters.h"

namespace telvano {

namespace {

int32_t PeakMagnitude(const int32_t* s, int n) {
  int32_t peak = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t m = s[i] < 0 ? (s[i] == INT32_MIN ? INT32_MAX : -s[i]) : s[i];
    peak = std::max(peak, m);
  }
  return peak;
}

// The noise floor follows the block peaks: slowly up (1/128 per block),
// faster down (1/16). A block whose peak is over twice the floor is speech.
void FollowNoiseFloor(ConferenceMember& m, int32_t peak) {
  // With the floor at 5792, a peak of 12000 raises it by 6208 >> 7 = 48 to 5840, still under 6000,
  // so the block is speech; a peak of 0 lowers it by 362.
  const int64_t diff = static_cast<int64_t>(peak) - m.noiseFloor;
  m.noiseFloor = static_cast<int32_t>(m.noiseFloor + (peak > m.noiseFloor ? diff >> 7 : diff >> 4));
  m.speaking = m.noiseFloor < peak / 2;
}

}  // namespace

void ConferenceMix::Add(int id, AudioSourceRef source, AudioSinkRef sink, uint32_t now) {
  Remove(id);
  auto m = std::make_unique<ConferenceMember>();
  m->id = id;
  m->source = source->sampleRate() == kMixRate && source->channels() == 1 ? std::move(source)
                                                                          : AdaptSource(std::move(source), kMixRate, 1);
  m->sink = std::move(sink);
  // Dated back past kMemberIdleMs, so a newcomer without audio does not hold the pass size down.
  m->lastActive = now - 2000;
  members_.insert(members_.begin(), std::move(m));
}

bool ConferenceMix::Remove(int id) {
  auto it = std::find_if(members_.begin(), members_.end(), [id](const auto& m) { return m->id == id; });
  if (it == members_.end()) return false;
  AudioSource& source = *(*it)->source;
  const int64_t waiting = source.End() - source.Position();
  const int k = static_cast<int>(std::clamp<int64_t>(waiting, 0, kFadeFrames));
  if (k > 0) {
    std::array<int32_t, kFadeFrames> block{};
    source.Read(block.data(), static_cast<size_t>(k));
    // The weight falls from 80/80 at i = 0 to 40/80 at i = 40. Adding lets several members leave
    // before the next pass.
    for (int i = 0; i < k; ++i)
      tail_[static_cast<size_t>(i)] += static_cast<int32_t>(static_cast<int64_t>(block[static_cast<size_t>(i)]) *
                                                            (kFadeFrames - i) / kFadeFrames);
    tailLength_ = std::max(tailLength_, k);
  }
  members_.erase(it);
  return true;
}

const ConferenceMember* ConferenceMix::Find(int id) const {
  for (const auto& m : members_)
    if (m->id == id) return m.get();
  return nullptr;
}

int ConferenceMix::PassSize(uint32_t now) {
  int maxS = 0, minS = kMixFrames, maxQ = 0, minQ = kMixFrames;
  for (const auto& m : members_) {
    const int64_t available = m->source->End() - m->source->Position();
    m->available = static_cast<int>(std::clamp<int64_t>(available, 0, 1 << 30));
    // The unsigned difference stays right when the 32-bit tick wraps.
    const bool counted = m->available > 0 || static_cast<int64_t>(now - m->lastActive) < kMemberIdleMs;
    if (!counted) continue;
    if (m->speaking) {
      maxS = std::max(maxS, m->available);
      minS = std::min(minS, m->available);
    } else {
      maxQ = std::max(maxQ, m->available);
      minQ = std::min(minQ, m->available);
    }
  }
  int n;
  if (maxS >= 1) {
    // Speech moves as soon as every speaker has it; the quiet members are
    // waited for until a speaker is 40 ms ahead of them.
    n = std::max(minS, maxS - 1600);
    // A speaker with 400 frames and a quiet member with none give n = 160, cut here to max(0, 400
    // - 320) = 80. Without quiet members minQ is still 160 and cuts nothing.
    n = std::min(n, std::max(minQ, maxS - 320));
  } else {
    // Nobody speaks: as much as every counted member has, so that nobody's
    // mix has a gap, unless one member is 200 ms ahead of the rest.
    if (maxQ < minQ) minQ = maxQ;
    n = std::max(minQ, maxQ - 1600);
  }
  return std::clamp(n, 0, kMixFrames);
}

int ConferenceMix::Pass(uint32_t now) {
  const int n = PassSize(now);
  if (n < 1) return 0;
  for (auto& m : members_) m->pendingClear = true;
  for (auto& m : members_) {
    if (m->available <= 0) continue;
    const int k = std::min(m->available, n);
    m->source->Read(scratch_.data(), static_cast<size_t>(k));
    // Measured before the fade-in scales the block; blocks under 80 frames leave the floor and the
    // flag alone.
    if (k >= kMixFrames / 2) FollowNoiseFloor(*m, PeakMagnitude(scratch_.data(), k));
    m->lastActive = now;
    if (m->fadeIn > 0) {
      const int done = kFadeFrames - m->fadeIn;
      for (int i = 0; i < k && done + i < kFadeFrames; ++i)
        scratch_[static_cast<size_t>(i)] =
            static_cast<int32_t>(static_cast<int64_t>(scratch_[static_cast<size_t>(i)]) * (done + i) / kFadeFrames);
      m->fadeIn = std::max(0, m->fadeIn - k);
    }
    for (auto& other : members_) {
      if (other->id == m->id) continue;
      int32_t* mix = other->mix.data();
      // The first block is copied and the rest of the mix zeroed, so a later, longer block can add
      // past k.
      if (other->pendingClear) {
        std::copy_n(scratch_.data(), k, mix);
        std::fill(mix + k, mix + kMixFrames, 0);
        other->pendingClear = false;
      } else {
        for (int i = 0; i < k; ++i) mix[i] += scratch_[static_cast<size_t>(i)];
      }
    }
  }
  const int tail = std::min(tailLength_, n);
  for (auto& m : members_) {
    if (m->pendingClear) std::fill_n(m->mix.data(), n, 0);
    for (int i = 0; i < tail; ++i) m->mix[static_cast<size_t>(i)] += tail_[static_cast<size_t>(i)];
    m->sink->Write(m->mix.data(), static_cast<size_t>(n));
  }
  if (tail > 0) {
    std::copy(tail_.begin() + tail, tail_.begin() + tailLength_, tail_.begin());
    // Remove adds into tail_, so the freed end must be zero. After a pass of 50 frames, 30 of 80
    // remain for the next.
    std::fill(tail_.begin() + (tailLength_ - tail), tail_.end(), 0);
    tailLength_ -= tail;
  }
  return n;
}

MixPacer::Step MixPacer::Decide(int64_t nowMs) {
  // In eighths of a ms: a clock 37.5 ms ahead gives lag -300, so one wait and then a mix.
  const int64_t lag = nowMs * 8 - clock8_;
  if (lag > 499) {
    clock8_ = nowMs * 8;
    return Step::kMix;
  }
  if (lag > -201) return Step::kMix;
  return lag > -401 ? Step::kWaitThenMix : Step::kWaitThenLook;
}

void MixPacer::Passed(int n, int64_t nowMs) {
  clock8_ += n;
  // Pulls the clock 1/32 of the way to real time: 160 units ahead becomes 155.
  clock8_ += (nowMs * 8 - clock8_) / 32;
}

}  // namespace telvano
