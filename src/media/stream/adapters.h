#pragma once
// Format adapters put in front of a consumer, and the builders that choose
// them.

#include <cstdint>
#include <vector>

#include "media/stream/audio_stream.h"

namespace telvano {

inline constexpr size_t kChannelAdapterFrames = 8192;
inline constexpr int kMaxLimiterPeak = 0x3fffff;

// 2 -> 1 keeps the left sample; 1 -> 2 copies the sample to both channels.
class ChannelAdapter final : public FilterSource {
 public:
  ChannelAdapter(AudioSourceRef inner, int channels);
  size_t Read(int32_t* frames, size_t count) override;

 private:
  std::vector<int32_t> scratch_;  // 8192 frames of the inner source
};

// Look-ahead limiter: blocks of B = rate / 35 frames (20..8192), three
// staged ahead; each block's gain (Q24) brings its peak to the target, and
// the gain moves linearly over a block towards the lower of the current and
// next block's gains, so that no sample passes the target.
class PeakLimiter final : public FilterSource {
 public:
  PeakLimiter(AudioSourceRef inner, int targetPeak);
  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override;
  int64_t End() override;
  void Seek(int64_t frame) override;

  int blockFrames() const { return block_; }
  // Gain (Q24) of a block whose largest magnitude is `peak`.
  static int64_t BlockGain(int64_t peak, int64_t target);

 private:
  void StageAll();
  void ReadBlock(int slot);
  void NextBlock();

  int64_t target_;
  int block_;
  int channelsIn_;
  std::vector<int32_t> blocks_;  // three blocks of B frames
  int64_t blockGain_[3] = {};    // gains of the staged blocks; [head_] is being output
  int head_ = 0;
  int64_t recent_[4] = {};       // the four most recent block gains
  int recentNext_ = 0;
  bool staged_ = false;
  int offset_ = 0;     // frames of the head block already output
  int64_t gain_ = 0;   // current gain, Q24
  int64_t stepPerFrame_ = 0;
  int64_t innerRead_ = 0;  // inner frame index after the last block staged
};

// Plays inner frames A..E, then A..E again, for ever; each turn after the
// first is at least 256 frames long.
class LoopingSource final : public FilterSource {
 public:
  LoopingSource(AudioSourceRef inner, int64_t startFrame, int64_t endFrame);
  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override { return position_; }
  // Always 8 seconds beyond the loop end: a player never reaches it.
  int64_t End() override { return end_ + 8 * static_cast<int64_t>(sampleRate()); }
  void Seek(int64_t frame) override;

 private:
  int64_t start_;
  int64_t end_;
  int64_t turnEnd_;
  int64_t position_ = 0;
};

// Inserts a channel adapter (when fewer channels are wanted), then a
// resampler (two stages when the target is below a quarter of the rate),
// then a channel adapter (when more channels are wanted). A silent source,
// or a channel change other than 1 <-> 2, is left as it is.
AudioSourceRef AdaptSource(AudioSourceRef source, int sampleRate, int channels);
// Wraps the source in a PeakLimiter when its peak exceeds `peak`.
AudioSourceRef LimitSource(AudioSourceRef source, int peak);
// Loops the source between two times in milliseconds (in either order).
AudioSourceRef LoopRegion(AudioSourceRef source, int64_t startMs, int64_t endMs);

}  // namespace telvano
