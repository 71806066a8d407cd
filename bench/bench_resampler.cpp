// Rate conversion cost per second of output audio: our resampler chain (as
// AdaptSource builds it) beside libspeexdsp at quality 3 and libsamplerate's
// fastest sinc converter. One iteration produces one second of output, so
// the time per iteration is the cost per output second.

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "media/stream/adapters.h"
#include "media/stream/audio_stream.h"

namespace {

using telvano::AudioSource;
using telvano::AudioSourceRef;

std::vector<float> Tone(int rate) {
  std::vector<float> v(static_cast<size_t>(rate));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * i / rate));
  return v;
}

// An endless mono source repeating one second of a tone at device scale.
class ToneSource final : public AudioSource {
 public:
  explicit ToneSource(int rate) : AudioSource(rate, telvano::kDevicePeak, 1) {
    for (float f : Tone(rate)) data_.push_back(static_cast<int32_t>(f * telvano::kDevicePeak));
  }
  size_t Read(int32_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      out[i] = data_[at_];
      if (++at_ == data_.size()) at_ = 0;
    }
    pos_ += static_cast<int64_t>(count);
    return count;
  }
  int64_t Position() override { return pos_; }
  int64_t End() override { return INT64_MAX / 2; }

 private:
  std::vector<int32_t> data_;
  size_t at_ = 0;
  int64_t pos_ = 0;
};

void BM_Telvano(benchmark::State& state) {
  const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
  AudioSourceRef chain = telvano::AdaptSource(telvano::MakeSource<ToneSource>(from), to, 1);
  std::vector<int32_t> out(static_cast<size_t>(to));
  for (auto _ : state) {
    for (size_t done = 0; done < out.size(); done += 160) chain->Read(out.data() + done, std::min<size_t>(160, out.size() - done));
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Speex(benchmark::State& state) {
  const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
  int err = 0;
  SpeexResamplerState* st = speex_resampler_init(1, from, to, 3, &err);
  speex_resampler_skip_zeros(st);
  std::vector<int16_t> in;
  for (float f : Tone(from)) in.push_back(static_cast<int16_t>(f * 32767));
  std::vector<int16_t> out(static_cast<size_t>(to));
  size_t inAt = 0;
  for (auto _ : state) {
    size_t produced = 0;
    while (produced < out.size()) {
      spx_uint32_t inLen = static_cast<spx_uint32_t>(std::min<size_t>(in.size() - inAt, 1024));
      spx_uint32_t outLen = static_cast<spx_uint32_t>(std::min<size_t>(out.size() - produced, 160));
      speex_resampler_process_int(st, 0, in.data() + inAt, &inLen, out.data() + produced, &outLen);
      inAt = (inAt + inLen) % in.size();
      produced += outLen;
    }
    benchmark::DoNotOptimize(out.data());
  }
  speex_resampler_destroy(st);
}

void BM_Samplerate(benchmark::State& state) {
  const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
  int err = 0;
  SRC_STATE* st = src_new(SRC_SINC_FASTEST, 1, &err);
  std::vector<float> in = Tone(from);
  std::vector<float> out(static_cast<size_t>(to));
  size_t inAt = 0;
  for (auto _ : state) {
    size_t produced = 0;
    while (produced < out.size()) {
      SRC_DATA d{};
      d.data_in = in.data() + inAt;
      d.input_frames = static_cast<long>(std::min<size_t>(in.size() - inAt, 1024));
      d.data_out = out.data() + produced;
      d.output_frames = static_cast<long>(std::min<size_t>(out.size() - produced, 160));
      d.src_ratio = static_cast<double>(to) / from;
      src_process(st, &d);
      inAt = (inAt + static_cast<size_t>(d.input_frames_used)) % in.size();
      produced += static_cast<size_t>(d.output_frames_gen);
    }
    benchmark::DoNotOptimize(out.data());
  }
  src_delete(st);
}

// TELVANO_BENCH_ITERATIONS=n fixes the iteration count, for instruction
// counts under callgrind (--toggle-collect='*BM_*').
void Rates(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("TELVANO_BENCH_ITERATIONS")) b->Iterations(std::atoi(n));
  b->Args({8000, 44100})->Args({44100, 8000})->Args({8000, 48000})->Args({48000, 8000})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Telvano)->Apply(Rates);
BENCHMARK(BM_Speex)->Apply(Rates);
BENCHMARK(BM_Samplerate)->Apply(Rates);

}  // namespace

BENCHMARK_MAIN();
