#pragma once
// Polyphase rate conversion of an inner source from rate S to rate T.
//
// The ratio S / T is approximated by M / L with L phases (L the smallest of
// 1..255 within 0.001, else the closest): each output frame advances the
// input by M / L frames, so 8000 -> 44100 runs as 2 / 11, at 44000 Hz. Each
// phase is a 63-tap Kaiser-windowed sinc with integer coefficients scaled by
// 65536. Input is staged in blocks of at most 8192 frames; each block, with
// the 63 frames before it, is shifted down so that its peak fits 15 bits,
// which keeps every product within 32 bits; the output restores the scale
// with rounding.
//
// Positions: output frame f is centred on input frame f * M / L. Seek(f)
// seeks the inner source 31 frames before that centre.

#include <cstdint>
#include <vector>

#include "media/stream/audio_stream.h"

namespace telvano {

inline constexpr int kResamplerTaps = 63;

struct ResampleRatio {
  int phases = 1;  // L
  int step = 1;    // M
};

class Resampler final : public FilterSource {
 public:
  // kNarrow is the wider transition band of the first of two stages.
  enum class Band { kNormal, kNarrow };

  Resampler(AudioSourceRef inner, int targetRate, Band band = Band::kNormal);

  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override;
  int64_t End() override;
  void Seek(int64_t frame) override;

  int phases() const { return ratio_.phases; }
  int step() const { return ratio_.step; }
  // L x 63 coefficients, phase by phase.
  const std::vector<int32_t>& coefficients() const { return coefficients_; }

  static ResampleRatio ChooseRatio(int fromRate, int toRate);
  static std::vector<int32_t> MakeFilter(int fromRate, int toRate, int phases, Band band);

 private:
  void Restart(int64_t innerStart, int zeroFrames);
  void Stage();

  const ResampleRatio ratio_;
  std::vector<int32_t> coefficients_;
  // The coefficients as doubles, each phase padded to 64 taps with a zero.
  std::vector<double> taps_;
  // Per channel: normalised input history (exact small integers).
  std::vector<std::vector<double>> history_;
  std::vector<int32_t> scratch_;
  int channelsIn_;
  int shift_ = 0;           // n: the current block's normalisation
  int64_t staged_ = 0;      // frames in the history
  int64_t k_ = 0;           // first input frame of the current window
  int phase_ = 0;           // current phase
  int64_t innerRead_ = 0;   // inner frame index after the last frame staged
  static constexpr int kMaxChannelsInline = 8;
 public:
  struct Run;

 private:
  using ProduceFn = int64_t (*)(Run& run, int32_t* out, int64_t count);
  ProduceFn produce_;
};

}  // namespace telvano
