// Conference mixing cost per second of audio for 2, 4 and 6 members: the
// mixer's passes (pass-size rule, noise floor and speaking flag, one
// personal mix per member) beside two plain reference loops over the same
// sources and sinks: everyone-but-me summed member by member, and the sum
// of all less the member's own. One iteration mixes one second (50 passes
// of 160 frames), so the time per iteration is the cost per second of
// audio; divided by the member count, per member.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "media/conference/conference_mix.h"
#include "media/stream/audio_stream.h"

namespace {

using telvano::AudioSinkRef;
using telvano::AudioSource;
using telvano::AudioSourceRef;
using telvano::kMixFrames;

// An endless mono tone at device scale that always has audio waiting.
class ToneSource final : public AudioSource {
 public:
  explicit ToneSource(double hz) : AudioSource(8000, telvano::kDevicePeak, 1) {
    for (int i = 0; i < 8000; ++i)
      data_.push_back(static_cast<int32_t>(telvano::kDevicePeak / 4 * std::sin(2 * M_PI * hz * i / 8000)));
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
  int64_t End() override { return pos_ + 8000; }

 private:
  std::vector<int32_t> data_;
  size_t at_ = 0;
  int64_t pos_ = 0;
};

struct Members {
  explicit Members(int n) {
    for (int i = 0; i < n; ++i) {
      sources.push_back(AudioSourceRef(new ToneSource(300.0 + 170.0 * i)));
      sinks.push_back(AudioSinkRef(new telvano::CountingSink(8000, 1)));
    }
  }
  std::vector<AudioSourceRef> sources;
  std::vector<AudioSinkRef> sinks;
};

void BM_ConferenceMix(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Members m(n);
  telvano::ConferenceMix mix;
  for (int i = 0; i < n; ++i) mix.Add(i - 1, m.sources[static_cast<size_t>(i)], m.sinks[static_cast<size_t>(i)], 0);
  uint32_t now = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 50; ++pass, now += 20) benchmark::DoNotOptimize(mix.Pass(now));
  }
  state.counters["members"] = n;
}

// Each member's mix added up from the others, one by one.
void BM_ReferenceOthersSummed(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Members m(static_cast<int>(n));
  std::vector<std::array<int32_t, kMixFrames>> in(n);
  std::array<int32_t, kMixFrames> out{};
  for (auto _ : state) {
    for (int pass = 0; pass < 50; ++pass) {
      for (size_t i = 0; i < n; ++i) m.sources[i]->Read(in[i].data(), kMixFrames);
      for (size_t i = 0; i < n; ++i) {
        out.fill(0);
        for (size_t j = 0; j < n; ++j)
          if (j != i)
            for (int k = 0; k < kMixFrames; ++k) out[k] += in[j][k];
        m.sinks[i]->Write(out.data(), kMixFrames);
      }
    }
  }
  state.counters["members"] = static_cast<double>(n);
}

// The sum of everyone, less each member's own.
void BM_ReferenceTotalLessOwn(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Members m(static_cast<int>(n));
  std::vector<std::array<int32_t, kMixFrames>> in(n);
  std::array<int32_t, kMixFrames> total{}, out{};
  for (auto _ : state) {
    for (int pass = 0; pass < 50; ++pass) {
      total.fill(0);
      for (size_t i = 0; i < n; ++i) {
        m.sources[i]->Read(in[i].data(), kMixFrames);
        for (int k = 0; k < kMixFrames; ++k) total[k] += in[i][k];
      }
      for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < kMixFrames; ++k) out[k] = total[k] - in[i][k];
        m.sinks[i]->Write(out.data(), kMixFrames);
      }
    }
  }
  state.counters["members"] = static_cast<double>(n);
}

BENCHMARK(BM_ConferenceMix)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceOthersSummed)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceTotalLessOwn)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
