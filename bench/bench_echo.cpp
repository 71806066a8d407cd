// The microphone processors against speexdsp's echo canceller with its
// preprocessor, on the same synthetic call recordings.
//
// Quality (printed once as a table before the timings): echo return loss
// enhancement while only the far end talks, loss and signal-to-distortion
// of near-end speech alone, and near-end energy kept during double talk.
// Speed: CPU time per second of 8000 Hz audio.

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "../tests/media/dsp/echo_scenario.h"
#include "media/dsp/agc_sink.h"
#include "media/dsp/audio_processor.h"

namespace {

using namespace telvano;
using namespace telvano::echo_test;

constexpr size_t kRate = 8000;

struct Recording {
  int delayMs;
  double attenuationDb;
  std::vector<int32_t> far, near, mic;
  // Segments: far end only 0-8 s, near end only 8-14 s, both 14-20 s.
  size_t farOnlyFrom = 4 * kRate, farOnlyTo = 8 * kRate;
  size_t nearFrom = 9 * kRate, nearTo = 14 * kRate;
  size_t bothFrom = 15 * kRate, bothTo = 20 * kRate;
};

Recording Make(int delayMs, double attenuationDb) {
  Recording r;
  r.delayMs = delayMs;
  r.attenuationDb = attenuationDb;
  const size_t n = 20 * kRate;
  r.far = SpeechLike(n, PeakAtDb(3), 11);
  for (size_t i = 8 * kRate; i < 14 * kRate; ++i) r.far[i] = 0;
  r.near = SpeechLike(n, PeakAtDb(0), 23);
  for (size_t i = 0; i < 8 * kRate; ++i) r.near[i] = 0;
  r.mic = Sum(Sum(EchoOf(r.far, delayMs, attenuationDb), r.near), Noise(n, PeakAtDb(-48), 5));
  return r;
}

std::vector<int32_t> RunSpeex(const Recording& r) {
  const int frame = 160;
  SpeexEchoState* echo = speex_echo_state_init(frame, 2048);
  int rate = kRate;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(frame, kRate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  std::vector<int32_t> out(r.mic.size(), 0);
  spx_int16_t in[frame], play[frame], res[frame];
  auto to16 = [](int32_t x) { return static_cast<spx_int16_t>(std::clamp((x + 8) >> 4, -32768, 32767)); };
  for (size_t at = 0; at + frame <= r.mic.size(); at += frame) {
    for (int i = 0; i < frame; ++i) {
      in[i] = to16(r.mic[at + i]);
      play[i] = to16(r.far[at + i]);
    }
    speex_echo_cancellation(echo, in, play, res);
    speex_preprocess_run(pre, res);
    for (int i = 0; i < frame; ++i) out[at + i] = res[i] * 16;
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  return out;
}

struct Quality {
  double erle, nearLoss, nearSdr, doubleTalkKept, doubleTalkSdr;
};

// Signal-to-distortion of `out` against `near` over [from, to), at the
// output delay (0..200 samples) that fits best.
double BestSdr(const std::vector<int32_t>& near, const std::vector<int32_t>& out, size_t from, size_t to) {
  double best = 1e300;
  for (size_t lag = 0; lag <= 200; ++lag) {
    double err = 0;
    for (size_t i = from; i < to; ++i) {
      const double d = static_cast<double>(out[i + lag]) - near[i];
      err += d * d;
    }
    best = std::min(best, err);
  }
  return Db(Energy(near, from, to), best);
}

Quality Measure(const Recording& r, const std::vector<int32_t>& out) {
  Quality q;
  q.erle = std::min(99.0, Db(Energy(r.mic, r.farOnlyFrom, r.farOnlyTo), Energy(out, r.farOnlyFrom, r.farOnlyTo)));
  q.nearLoss = Db(Energy(r.near, r.nearFrom, r.nearTo), Energy(out, r.nearFrom, r.nearTo));
  q.nearSdr = BestSdr(r.near, out, r.nearFrom, r.nearTo);
  q.doubleTalkSdr = BestSdr(r.near, out, r.bothFrom, r.bothTo);
  // Output energy during double talk relative to the near end alone (the
  // residual echo is counted too, so this is an upper bound of what is kept).
  q.doubleTalkKept = Db(Energy(out, r.bothFrom, r.bothTo), Energy(r.near, r.bothFrom, r.bothTo));
  return q;
}

void PrintQualityTable() {
  std::printf("\n%-14s %-10s %9s %14s %12s %15s %13s\n", "path", "processor", "ERLE dB", "near loss dB",
              "near SDR dB", "DT out/near dB", "DT SDR dB");
  const struct {
    int delay;
    double att;
  } paths[] = {{40, 6}, {80, 12}, {120, 20}};
  for (const auto& p : paths) {
    const Recording r = Make(p.delay, p.att);
    MemoryStore store;
    const Quality ours = Measure(r, RunProcessor(r.far, r.mic, store));
    const Quality spx = Measure(r, RunSpeex(r));
    char name[32];
    std::snprintf(name, sizeof name, "%d ms/%.0f dB", p.delay, p.att);
    for (const auto& [label, q] : {std::pair{"telvano", ours}, std::pair{"speexdsp", spx}})
      std::printf("%-14s %-10s %9.1f %14.2f %12.1f %15.1f %13.1f\n", name, label, q.erle, q.nearLoss, q.nearSdr,
                  q.doubleTalkKept, q.doubleTalkSdr);
  }
  std::printf("(ERLE 99 = output silent. DT = double talk: output energy over near-end energy, and the\n"
              " near end's signal-to-distortion, residual echo counted as distortion)\n\n");
}

const Recording& Shared() {
  static const Recording r = Make(80, 12);
  return r;
}

// One second of audio per iteration: reference read and microphone write in
// 20 ms pieces, as the player and the capture do.
void BM_AudioProcessor(benchmark::State& state) {
  const Recording& r = Shared();
  ManualClock clock;
  FixedPlayer player(clock.NowMs());
  MemoryStore store;
  AudioSinkRef sink = CreateAudioProcessor(clock, store, &player);
  auto* processor = static_cast<AudioProcessor*>(sink.get());
  AudioSourceRef reference = WrapReference(processor, AudioSourceRef(new VectorSource(r.far)));
  std::vector<int32_t> scratch(160);
  size_t at = 0;
  for (auto _ : state) {
    for (int k = 0; k < 50; ++k) {
      if (at + 160 > r.mic.size()) at = 0;
      reference->Read(scratch.data(), 160);
      clock.Advance(20);
      sink->Write(r.mic.data() + at, 160);
      at += 160;
    }
  }
  state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AudioProcessor)->Unit(benchmark::kMicrosecond);

void BM_Agc(benchmark::State& state) {
  const Recording& r = Shared();
  AudioSinkRef agc = CreateAgc(AudioSinkRef(new NullSink));
  size_t at = 0;
  for (auto _ : state) {
    for (int k = 0; k < 50; ++k) {
      if (at + 160 > r.mic.size()) at = 0;
      agc->Write(r.mic.data() + at, 160);
      at += 160;
    }
  }
  state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Agc)->Unit(benchmark::kMicrosecond);

// The microphone chain of a call: processor into AGC.
void BM_ProcessorAndAgc(benchmark::State& state) {
  const Recording& r = Shared();
  ManualClock clock;
  FixedPlayer player(clock.NowMs());
  MemoryStore store;
  AudioSinkRef sink = CreateAudioProcessor(clock, store, &player);
  auto* processor = static_cast<AudioProcessor*>(sink.get());
  processor->SetDownstream(CreateAgc(AudioSinkRef(new NullSink)));
  AudioSourceRef reference = WrapReference(processor, AudioSourceRef(new VectorSource(r.far)));
  std::vector<int32_t> scratch(160);
  size_t at = 0;
  for (auto _ : state) {
    for (int k = 0; k < 50; ++k) {
      if (at + 160 > r.mic.size()) at = 0;
      reference->Read(scratch.data(), 160);
      clock.Advance(20);
      sink->Write(r.mic.data() + at, 160);
      at += 160;
    }
  }
  state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessorAndAgc)->Unit(benchmark::kMicrosecond);

void BM_SpeexEchoAndPreprocess(benchmark::State& state) {
  const Recording& r = Shared();
  const int frame = 160;
  SpeexEchoState* echo = speex_echo_state_init(frame, 2048);
  int rate = kRate;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(frame, kRate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  std::vector<spx_int16_t> mic16(r.mic.size()), far16(r.far.size());
  for (size_t i = 0; i < r.mic.size(); ++i) {
    mic16[i] = static_cast<spx_int16_t>(std::clamp((r.mic[i] + 8) >> 4, -32768, 32767));
    far16[i] = static_cast<spx_int16_t>(std::clamp((r.far[i] + 8) >> 4, -32768, 32767));
  }
  spx_int16_t res[frame];
  size_t at = 0;
  for (auto _ : state) {
    for (int k = 0; k < 50; ++k) {
      if (at + frame > mic16.size()) at = 0;
      speex_echo_cancellation(echo, mic16.data() + at, far16.data() + at, res);
      speex_preprocess_run(pre, res);
      at += frame;
    }
    benchmark::DoNotOptimize(res);
  }
  state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
}
BENCHMARK(BM_SpeexEchoAndPreprocess)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  PrintQualityTable();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
