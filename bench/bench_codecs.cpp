// Voice codecs per 160-sample frame, beside the reference libraries
// (libgsm for GSM 06.10, spandsp for G.726-32 and G.711) and a memcpy of the
// frame as the floor.
//
//   bench_codecs                      Google Benchmark timings
//   bench_codecs --frames=N           runs every codec N frames and exits;
//                                     for instruction counts run it under
//                                     valgrind --tool=callgrind and read the
//                                     inclusive cost of the *Frame functions
//                                     (bench/bench_codecs_callgrind.sh).
//
// Timings on a shared machine are noisy: pin the run to one CPU and take
// the best of several repetitions, e.g.
//   taskset -c 5 bench_codecs --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/codec/g711.h"
#include "media/codec/g726.h"
#include "media/codec/gsm0610.h"

extern "C" {
#include <spandsp.h>
#if __has_include(<gsm/gsm.h>)
#include <gsm/gsm.h>
#else
#include <gsm.h>
#endif
}

namespace {

using namespace telvano;

// Lengths derive from 8 kHz audio: 160 samples are 20 ms, and 250 frames make 40000 samples. The
// frame length must stay even, because G.726-32 packs two samples into one byte.
constexpr int kFrame = 160;
constexpr int kFrames = 250;  // 5 s of signal, cycled

// A voice-like test signal: harmonics with a gliding pitch under a syllable
// envelope, some noise; multiples of 4 so G.726 sees identical input.
struct Signal {
  // The same samples in two scales: 16-bit for the reference libraries, and 16 times larger in 32
  // bits for the telvano codecs. pcm must be declared before internal, whose initializer reads
  // pcm.size().
  std::vector<int16_t> pcm;
  std::vector<int32_t> internal;
  std::vector<uint8_t> ulaw, alaw, g726, gsm;
  Signal() : pcm(kFrame * kFrames), internal(pcm.size()) {
    // The seed is fixed, so every run and every codec gets an identical signal.
    uint32_t noise = 1;
    double phase = 0;
    for (size_t n = 0; n < pcm.size(); ++n) {
      double t = n / 8000.0;
      // Half a sine per 0.3 s syllable: 0 at the start, 1 at 0.15 s, back to 0, never negative.
      double env = std::sin(3.14159 * std::fmod(t, 0.3) / 0.3);
      // The phase is accumulated instead of computed from t, so the pitch can glide between 80 and
      // 160 Hz without jumps. The highest harmonic, 19 * 160 = 3040 Hz, stays below the 4000 Hz
      // limit of the sampling rate.
      phase += 2 * 3.14159 * (120 + 40 * std::sin(4 * t)) / 8000.0;
      double v = 0;
      for (int h = 1; h < 20; ++h) v += std::sin(h * phase) / h;
      noise = noise * 1664525u + 1013904223u;
      // The noise term spans -128 to 127. It is added to a double before 128 is taken off, so the
      // unsigned value cannot wrap. The harmonic sum stays below 1.9, which keeps the peak near
      // 17000, well inside 16 bits.
      v = 9000 * env * v + ((noise >> 20) & 255) - 128;
      // Clearing the two low bits rounds downwards, also for negatives: 7 becomes 4 and -5 becomes
      // -8.
      pcm[n] = static_cast<int16_t>(static_cast<int>(v) & ~3);
      internal[n] = pcm[n] * 16;
    }
    // The encoders write through raw pointers, so each output is sized first. The streams made
    // here feed both decoders of a pair, which therefore work on the same bytes.
    ulaw.resize(pcm.size());
    alaw.resize(pcm.size());
    UlawEncode(internal.data(), internal.size(), ulaw.data());
    AlawEncode(internal.data(), internal.size(), alaw.data());
    G726State s;
    G726Reset(s);
    // Four bits per sample: 40000 samples give 20000 bytes.
    g726.resize(pcm.size() / 2);
    G726EncodeBytes(s, internal.data(), internal.size(), g726.data());
    GsmEncoderState e;
    GsmReset(e);
    gsm.resize(33 * kFrames);
    // One encoder state runs through all frames in order, since GSM coding of a frame depends on
    // those before it. Frame 2 reads from sample 320 and writes from byte 66.
    for (int f = 0; f < kFrames; ++f) GsmEncodeFrame(e, &internal[kFrame * f], &gsm[33 * f]);
  }
};

// Built once, on the first call. Codecs makes that call while being constructed, so the synthesis
// stays outside the timed loops.
const Signal& Sig() {
  static const Signal s;
  return s;
}

// Per-frame work, kept out of line (and never merged with an identical
// body) so that callgrind can attribute it.
#define FRAME_FN [[gnu::noipa]] void

// Copies 640 bytes. The clobber makes the compiler treat the copy as observed, so it is not
// dropped as a dead store.
FRAME_FN MemcpyFrame(int32_t* dst, const int32_t* src) {
  std::memcpy(dst, src, kFrame * sizeof(int32_t));
  benchmark::ClobberMemory();
}
FRAME_FN TelvanoUlawEncodeFrame(const int32_t* in, uint8_t* out) { UlawEncode(in, kFrame, out); }
FRAME_FN TelvanoUlawDecodeFrame(const uint8_t* in, int32_t* out) { UlawDecode(in, kFrame, out); }
FRAME_FN TelvanoAlawEncodeFrame(const int32_t* in, uint8_t* out) { AlawEncode(in, kFrame, out); }
FRAME_FN TelvanoAlawDecodeFrame(const uint8_t* in, int32_t* out) { AlawDecode(in, kFrame, out); }
// The state picks the law, so this body equals that of SpandspAlawEncodeFrame; only the attribute
// keeps the two apart in a profile.
FRAME_FN SpandspUlawEncodeFrame(g711_state_t* s, const int16_t* in, uint8_t* out) { g711_encode(s, out, in, kFrame); }
FRAME_FN SpandspUlawDecodeFrame(g711_state_t* s, const uint8_t* in, int16_t* out) { g711_decode(s, out, in, kFrame); }
FRAME_FN SpandspAlawEncodeFrame(g711_state_t* s, const int16_t* in, uint8_t* out) { g711_encode(s, out, in, kFrame); }
FRAME_FN SpandspAlawDecodeFrame(g711_state_t* s, const uint8_t* in, int16_t* out) { g711_decode(s, out, in, kFrame); }
FRAME_FN TelvanoG726EncodeFrame(G726State& s, const int32_t* in, uint8_t* out) { G726EncodeBytes(s, in, kFrame, out); }
FRAME_FN TelvanoG726DecodeFrame(G726State& s, const uint8_t* in, int32_t* out) { G726DecodeBytes(s, in, kFrame, out); }
FRAME_FN SpandspG726EncodeFrame(g726_state_t* s, const int16_t* in, uint8_t* out) { g726_encode(s, out, in, kFrame); }
// spandsp counts input bytes here, not samples: 80 bytes give 160 samples.
FRAME_FN SpandspG726DecodeFrame(g726_state_t* s, const uint8_t* in, int16_t* out) { g726_decode(s, out, in, kFrame / 2); }
FRAME_FN TelvanoGsmEncodeFrame(GsmEncoderState& s, const int32_t* in, uint8_t* out) { GsmEncodeFrame(s, in, out); }
FRAME_FN TelvanoGsmDecodeFrame(GsmDecoderState& s, const uint8_t* in, int32_t* out) { GsmDecodeFrame(in, s, out); }
// The cast only satisfies libgsm's non-const parameter. The buffer is the shared test signal, so a
// write through it would change the input of later runs.
FRAME_FN LibgsmEncodeFrame(gsm g, const int16_t* in, uint8_t* out) { gsm_encode(g, const_cast<int16_t*>(in), out); }
FRAME_FN LibgsmDecodeFrame(gsm g, const uint8_t* in, int16_t* out) { gsm_decode(g, const_cast<uint8_t*>(in), out); }

// Holds every codec's state; Run(i) processes frame i of the signal.
struct Codecs {
  const Signal& sig = Sig();
  // Scratch output, overwritten by each call. Decoders read from sig and not from here, so the
  // codecs can run in any order. The byte buffer fits the largest encoded frame, 160 bytes of
  // G.711; G.726 needs 80 and GSM 33.
  int32_t out32[kFrame];
  int16_t out16[kFrame];
  uint8_t bytes[kFrame];
  g711_state_t* ulaw = g711_init(nullptr, G711_ULAW);
  g711_state_t* alaw = g711_init(nullptr, G711_ALAW);
  // 32000 bit/s is 4 bits at 8 kHz. Encoder and decoder each adapt from frame to frame, so they
  // need separate states.
  g726_state_t* g726Enc = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
  g726_state_t* g726Dec = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
  gsm gsmEnc = gsm_create();
  gsm gsmDec = gsm_create();
  G726State ourG726Enc, ourG726Dec;
  GsmEncoderState ourGsmEnc;
  GsmDecoderState ourGsmDec;
  Codecs() {
    G726Reset(ourG726Enc);
    G726Reset(ourG726Dec);
    GsmReset(ourGsmEnc);
    GsmDecoderReset(ourGsmDec);
  }
  // The library handles are owned here and released once. Pass Codecs by reference, as Loop does:
  // a member-wise copy would release them twice.
  ~Codecs() {
    g711_free(ulaw);
    g711_free(alaw);
    g726_free(g726Enc);
    g726_free(g726Dec);
    gsm_destroy(gsmEnc);
    gsm_destroy(gsmDec);
  }
  // Frame numbers wrap, so 250 reads frame 0 again while the codec states simply run on. The
  // number must not be negative.
  const int32_t* In32(int f) const { return &sig.internal[kFrame * (f % kFrames)]; }
  const int16_t* In16(int f) const { return &sig.pcm[kFrame * (f % kFrames)]; }
  const uint8_t* Ulaw(int f) const { return &sig.ulaw[kFrame * (f % kFrames)]; }
  const uint8_t* Alaw(int f) const { return &sig.alaw[kFrame * (f % kFrames)]; }
  // Half a byte per sample, so frame 3 starts at byte 240.
  const uint8_t* G726(int f) const { return &sig.g726[kFrame / 2 * (f % kFrames)]; }
  const uint8_t* Gsm(int f) const { return &sig.gsm[33 * (f % kFrames)]; }
};

// Sets up fresh codec states before timing starts, then hands f a rising frame number. All three
// buffers are marked as used because f may write any one of them.
template <typename F>
void Loop(benchmark::State& state, F f) {
  Codecs c;
  int i = 0;
  for (auto _ : state) {
    f(c, i++);
    benchmark::DoNotOptimize(c.out32);
    benchmark::DoNotOptimize(c.out16);
    benchmark::DoNotOptimize(c.bytes);
  }
  // Items are samples, so the reported rate divided by 8000 is the number of real-time channels
  // one core could carry.
  state.SetItemsProcessed(state.iterations() * kFrame);
}

// The body refers to the lambda's parameters c and i by name. The semicolon after each use
// completes the BENCHMARK registration.
#define BENCH(name, body) \
  void name(benchmark::State& state) { Loop(state, [](Codecs& c, int i) { body; }); } \
  BENCHMARK(name)

BENCH(BM_Memcpy_Frame, MemcpyFrame(c.out32, c.In32(i)));
BENCH(BM_Ulaw_Encode_Telvano, TelvanoUlawEncodeFrame(c.In32(i), c.bytes));
BENCH(BM_Ulaw_Encode_Spandsp, SpandspUlawEncodeFrame(c.ulaw, c.In16(i), c.bytes));
BENCH(BM_Ulaw_Decode_Telvano, TelvanoUlawDecodeFrame(c.Ulaw(i), c.out32));
BENCH(BM_Ulaw_Decode_Spandsp, SpandspUlawDecodeFrame(c.ulaw, c.Ulaw(i), c.out16));
BENCH(BM_Alaw_Encode_Telvano, TelvanoAlawEncodeFrame(c.In32(i), c.bytes));
BENCH(BM_Alaw_Encode_Spandsp, SpandspAlawEncodeFrame(c.alaw, c.In16(i), c.bytes));
BENCH(BM_Alaw_Decode_Telvano, TelvanoAlawDecodeFrame(c.Alaw(i), c.out32));
BENCH(BM_Alaw_Decode_Spandsp, SpandspAlawDecodeFrame(c.alaw, c.Alaw(i), c.out16));
BENCH(BM_G726_Encode_Telvano, TelvanoG726EncodeFrame(c.ourG726Enc, c.In32(i), c.bytes));
BENCH(BM_G726_Encode_Spandsp, SpandspG726EncodeFrame(c.g726Enc, c.In16(i), c.bytes));
BENCH(BM_G726_Decode_Telvano, TelvanoG726DecodeFrame(c.ourG726Dec, c.G726(i), c.out32));
BENCH(BM_G726_Decode_Spandsp, SpandspG726DecodeFrame(c.g726Dec, c.G726(i), c.out16));
BENCH(BM_Gsm_Encode_Telvano, TelvanoGsmEncodeFrame(c.ourGsmEnc, c.In32(i), c.bytes));
BENCH(BM_Gsm_Encode_Libgsm, LibgsmEncodeFrame(c.gsmEnc, c.In16(i), c.bytes));
BENCH(BM_Gsm_Decode_Telvano, TelvanoGsmDecodeFrame(c.ourGsmDec, c.Gsm(i), c.out32));
BENCH(BM_Gsm_Decode_Libgsm, LibgsmDecodeFrame(c.gsmDec, c.Gsm(i), c.out16));

// Fixed-count mode for instruction counting.
void RunFrames(int n) {
  // Each wrapper runs exactly n times on the same frames, so inclusive costs compare directly; 250
  // covers the signal once, and zero or less runs nothing. The results need no DoNotOptimize, as
  // the wrappers are opaque to the optimizer.
  Codecs c;
  for (int i = 0; i < n; ++i) {
    MemcpyFrame(c.out32, c.In32(i));
    TelvanoUlawEncodeFrame(c.In32(i), c.bytes);
    SpandspUlawEncodeFrame(c.ulaw, c.In16(i), c.bytes);
    TelvanoUlawDecodeFrame(c.Ulaw(i), c.out32);
    SpandspUlawDecodeFrame(c.ulaw, c.Ulaw(i), c.out16);
    TelvanoAlawEncodeFrame(c.In32(i), c.bytes);
    SpandspAlawEncodeFrame(c.alaw, c.In16(i), c.bytes);
    TelvanoAlawDecodeFrame(c.Alaw(i), c.out32);
    SpandspAlawDecodeFrame(c.alaw, c.Alaw(i), c.out16);
    TelvanoG726EncodeFrame(c.ourG726Enc, c.In32(i), c.bytes);
    SpandspG726EncodeFrame(c.g726Enc, c.In16(i), c.bytes);
    TelvanoG726DecodeFrame(c.ourG726Dec, c.G726(i), c.out32);
    SpandspG726DecodeFrame(c.g726Dec, c.G726(i), c.out16);
    TelvanoGsmEncodeFrame(c.ourGsmEnc, c.In32(i), c.bytes);
    LibgsmEncodeFrame(c.gsmEnc, c.In16(i), c.bytes);
    TelvanoGsmDecodeFrame(c.ourGsmDec, c.Gsm(i), c.out32);
    LibgsmDecodeFrame(c.gsmDec, c.Gsm(i), c.out16);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Checked before the benchmark library sees the arguments, as it would reject this option. The
    // prefix has 9 characters, so the number starts at offset 9; text that is not a number counts
    // as 0 frames.
    if (std::strncmp(argv[i], "--frames=", 9) == 0) {
      RunFrames(std::atoi(argv[i] + 9));
      return 0;
    }
  }
  // Initialize removes the options it knows from argv; whatever is left is reported and ends the
  // run with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
