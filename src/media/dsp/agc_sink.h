#pragma once
// Automatic gain control on the microphone path: a compressor with a fast
// attack (1/70 s) and a slow release (1 s), preceded on mono audio by a
// 500 Hz high-pass. Between -18 and +3 dB of block peak level the output
// rises one third of a decibel per decibel, with 6 dB of make-up gain; below
// -18 dB the boost stays at 18 dB, above +3 dB the output level is almost
// constant. Runs on the capture thread only; integer arithmetic on samples.

#include <array>
#include <cstdint>
#include <vector>

#include "media/stream/audio_stream.h"

namespace telvano {

// Peak level of samples (stride `stride`), in dB relative to 2^17: -127 for
// silence, else round(20 log10(peak / 2^17)) limited to -127..127 (the
// peak level of media/stream/levels.h).
int PeakLevelDb(const int32_t* samples, size_t count, size_t stride = 1);

class AgcSink final : public AudioSink {
 public:
  static constexpr size_t kWorkFrames = 8192;
  static constexpr int32_t kUnity = 1 << 24;

  explicit AgcSink(AudioSinkRef downstream);

  void Write(const int32_t* frames, size_t count) override;

  int32_t gain() const { return gain_; }
  int hpCoeff() const { return hpCoeff_; }
  int32_t TableEntry(int level) const { return gainTable_[static_cast<size_t>(level + 128)]; }

 private:
  void WriteBlock(const int32_t* frames, size_t count);

  AudioSinkRef downstream_;
  int32_t gain_ = kUnity;
  int attack_;
  int release_;
  int hpCoeff_;
  int64_t hpState_ = 0;
  std::vector<int32_t> work_;
  std::array<int32_t, 256> gainTable_{};
};

AudioSinkRef CreateAgc(AudioSinkRef downstream);

}  // namespace telvano
