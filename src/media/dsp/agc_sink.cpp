#include "media/dsp/agc_sink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "media/dsp/band_splitter.h"
#include "media/stream/levels.h"

namespace telvano {

namespace {
// Far beyond full scale (0x7fff0); keeps the Q24 product inside 32 bits.
constexpr int64_t kMaxSample = int64_t{1} << 23;
}  // namespace

int PeakLevelDb(const int32_t* samples, size_t count, size_t stride) {
  int64_t p = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t v = samples[i * stride];
    p = std::max(p, v < 0 ? -v : v);
  }
  return PeakLevelDb(p);  // the meters' rule
}

AgcSink::AgcSink(AudioSinkRef downstream)
    : AudioSink(downstream->sampleRate(), downstream->channels()),
      downstream_(std::move(downstream)),
      attack_(sampleRate() / 70),
      release_(sampleRate()),
      hpCoeff_(static_cast<int>((1.0 - std::exp(-3141.5926535 / sampleRate())) * 256.0)),
      work_(kWorkFrames * static_cast<size_t>(channels())) {
  constexpr double kStep = 0.9261187281287935;  // about -0.667 dB per dB
  for (int level = -18; level <= 3; ++level)
    gainTable_[static_cast<size_t>(level + 128)] = static_cast<int32_t>(kUnity * std::pow(kStep, level));
  for (int level = -128; level < -18; ++level) gainTable_[static_cast<size_t>(level + 128)] = TableEntry(-18);
  for (int level = 4; level <= 127; ++level)
    gainTable_[static_cast<size_t>(level + 128)] = static_cast<int32_t>(TableEntry(level - 1) * 0.8913);
}

void AgcSink::Write(const int32_t* frames, size_t count) {
  while (count > 0) {
    const size_t n = std::min(count, kWorkFrames);
    WriteBlock(frames, n);
    frames += n * static_cast<size_t>(channels());
    count -= n;
  }
}

void AgcSink::WriteBlock(const int32_t* frames, size_t count) {
  const size_t samples = count * static_cast<size_t>(channels());
  int32_t* w = work_.data();
  if (channels() == 1) {
    for (size_t i = 0; i < samples; ++i) {
      const int64_t y = frames[i] - (hpState_ >> 8);
      hpState_ += y * hpCoeff_;
      w[i] = static_cast<int32_t>(std::clamp<int64_t>(y, -kMaxSample, kMaxSample));
    }
  } else {
    std::copy(frames, frames + samples, w);
  }

  const int level = PeakLevelDb(w, samples);
  const int32_t target = 2 * gainTable_[static_cast<size_t>(level + 128)];
  const int divisor = std::max(1, (target < gain_ ? attack_ : release_) * channels());
  for (size_t i = 0; i < samples; ++i) {
    gain_ += (target - gain_) / divisor;
    w[i] = MulQ24(w[i], gain_);
  }
  downstream_->Write(w, count);
}

AudioSinkRef CreateAgc(AudioSinkRef downstream) { return AudioSinkRef(new AgcSink(std::move(downstream))); }

}  // namespace telvano
