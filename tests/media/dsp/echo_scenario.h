#pragma once
// Synthetic call recordings for the echo suppressor: a speech-like far end
// played through a loudspeaker with a device latency, an echo path (delay,
// attenuation, a little room smear) back into the microphone, near-end
// speech and background noise. Shared by the tests and the benchmark.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "foundation/clock.h"
#include "media/dsp/audio_processor.h"
#include "media/stream/audio_stream.h"

namespace telvano::echo_test {

// Deterministic noise.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : s_(seed) {}
  uint32_t Next() {
    s_ = s_ * 1664525u + 1013904223u;
    return s_;
  }
  double Uniform() { return (Next() >> 8) / 16777216.0; }  // 0..1
  double Gauss() {
    double u1 = Uniform() + 1e-12;
    double u2 = Uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  uint32_t s_;
};

// Voiced speech-like signal: a gliding fundamental (90-240 Hz) with
// harmonics up to 3.6 kHz shaped by two moving formants, in syllables of
// 120-320 ms separated by pauses of 40-220 ms. `peak` is the largest
// magnitude of the loudest syllables (internal scale, 0x7fff0 = full scale).
inline std::vector<int32_t> SpeechLike(size_t samples, double peak, uint32_t seed) {
  Lcg rng(seed);
  std::vector<double> x(samples, 0.0);
  size_t pos = static_cast<size_t>(rng.Uniform() * 800);
  double phase = 0;
  while (pos < samples) {
    const size_t len = 960 + static_cast<size_t>(rng.Uniform() * 1600);
    const double f0a = 90 + rng.Uniform() * 150;
    const double f0b = 90 + rng.Uniform() * 150;
    const double f1 = 300 + rng.Uniform() * 600;
    const double f2 = 900 + rng.Uniform() * 1600;
    const double loud = 0.5 + 0.5 * rng.Uniform();
    for (size_t i = 0; i < len && pos + i < samples; ++i) {
      const double u = static_cast<double>(i) / len;
      const double f0 = f0a + (f0b - f0a) * u;
      phase += 2 * std::numbers::pi * f0 / 8000.0;
      double v = 0;
      for (int h = 1; f0 * h < 3600; ++h) {
        const double f = f0 * h;
        const double w = 1.0 / (1 + std::pow((f - f1) / 150, 2)) + 0.5 / (1 + std::pow((f - f2) / 250, 2)) + 0.02;
        v += w * std::sin(h * phase);
      }
      v += 0.05 * rng.Gauss();  // breath
      const double env = std::sin(std::numbers::pi * u);
      x[pos + i] = v * env * loud;
    }
    pos += len + 320 + static_cast<size_t>(rng.Uniform() * 1440);
  }
  double m = 1e-9;
  for (double v : x) m = std::max(m, std::fabs(v));
  std::vector<int32_t> out(samples);
  for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int32_t>(std::lround(x[i] / m * peak));
  return out;
}

// White-ish noise low-passed once, with the given RMS.
inline std::vector<int32_t> Noise(size_t samples, double rms, uint32_t seed) {
  Lcg rng(seed);
  std::vector<int32_t> out(samples);
  double y = 0;
  for (size_t i = 0; i < samples; ++i) {
    y = 0.6 * y + 0.4 * rng.Gauss();
    out[i] = static_cast<int32_t>(std::lround(y * rms * 1.9));
  }
  return out;
}

// The microphone's pick-up of what the loudspeaker played: delayed,
// attenuated and smeared by three late reflections.
inline std::vector<int32_t> EchoOf(const std::vector<int32_t>& played, int delayMs, double attenuationDb) {
  const double a = std::pow(10.0, -attenuationDb / 20.0);
  const size_t d = static_cast<size_t>(delayMs) * 8;
  const struct {
    size_t lag;
    double gain;
  } taps[] = {{0, 1.0}, {23, 0.35}, {61, -0.2}, {150, 0.1}};
  std::vector<int32_t> out(played.size(), 0);
  for (size_t i = 0; i < played.size(); ++i) {
    double v = 0;
    for (const auto& t : taps)
      if (i >= d + t.lag) v += t.gain * played[i - d - t.lag];
    out[i] = static_cast<int32_t>(std::lround(v * a / 1.2));
  }
  return out;
}

inline std::vector<int32_t> Sum(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  std::vector<int32_t> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + (i < b.size() ? b[i] : 0);
  return out;
}

inline double Energy(const std::vector<int32_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

inline double Db(double num, double den) { return 10.0 * std::log10((num + 1e-9) / (den + 1e-9)); }

// 0 dB of the level meters: a quarter of full scale.
inline constexpr double kZeroDbPeak = 131072.0;
inline double PeakAtDb(double db) { return kZeroDbPeak * std::pow(10.0, db / 20.0); }

// A recording played from memory.
class VectorSource final : public AudioSource {
 public:
  explicit VectorSource(std::vector<int32_t> data) : AudioSource(8000, 0x7fff0, 1), data_(std::move(data)) {}
  size_t Read(int32_t* frames, size_t count) override {
    for (size_t i = 0; i < count; ++i) frames[i] = pos_ < data_.size() ? data_[pos_] : 0, ++pos_;
    return count;
  }
  int64_t Position() override { return static_cast<int64_t>(pos_); }
  int64_t End() override { return static_cast<int64_t>(data_.size()); }

 private:
  std::vector<int32_t> data_;
  size_t pos_ = 0;
};

class CollectSink final : public AudioSink {
 public:
  CollectSink() : AudioSink(8000, 1) {}
  void Write(const int32_t* frames, size_t count) override { got.insert(got.end(), frames, frames + count); }
  std::vector<int32_t> got;
};

class MemoryStore final : public EchoLearningStore {
 public:
  EchoLearnedValues Load() override { return stored; }
  void Save(const EchoLearnedValues& v) override {
    stored = v;
    ++saves;
  }
  bool FastCoupling() override { return fast; }
  EchoLearnedValues stored;
  bool fast = true;
  int saves = 0;
};

// A player that started at `startTick` from position 0 at 8000 Hz.
class FixedPlayer final : public PlaybackTiming {
 public:
  explicit FixedPlayer(int64_t startTick) : startTick_(startTick) {}
  bool CurrentPlayback(PlaybackStart* out) override {
    out->sampleRate = 8000;
    out->startPosition = 0;
    out->startTickMs = startTick_;
    return true;
  }

 private:
  int64_t startTick_;
};

// Runs the microphone recording `mic` through a processor while `far` is
// played: every 20 ms the player takes 160 frames through the reference
// filter (after a first read of the device latency), time moves on, and the
// capture writes the 160 microphone samples of that period. Returns the
// processed audio (80 samples later than the input at most).
inline std::vector<int32_t> RunProcessor(const std::vector<int32_t>& far, const std::vector<int32_t>& mic,
                                         EchoLearningStore& store, int deviceLatencyMs = 60) {
  ManualClock clock;
  FixedPlayer player(clock.NowMs());
  AudioSinkRef sink = CreateAudioProcessor(clock, store, &player);
  auto* processor = static_cast<AudioProcessor*>(sink.get());
  auto* collect = new CollectSink;
  processor->SetDownstream(AudioSinkRef(collect));
  AudioSourceRef reference = WrapReference(processor, AudioSourceRef(new VectorSource(far)));
  std::vector<int32_t> scratch(8000);
  reference->Read(scratch.data(), static_cast<size_t>(deviceLatencyMs) * 8);
  for (size_t at = 0; at + 160 <= mic.size(); at += 160) {
    reference->Read(scratch.data(), 160);
    clock.Advance(20);
    sink->Write(mic.data() + at, 160);
  }
  std::vector<int32_t> out = std::move(collect->got);
  return out;  // the processor stores its learned values as the holders go
}

}  // namespace telvano::echo_test
