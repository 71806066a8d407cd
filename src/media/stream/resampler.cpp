/*
 * Converts interleaved audio between sample rates with a bank of windowed-sinc filters, one per
 * fractional position between input frames. Read alternates two steps: Stage pulls a block from
 * the inner source into per-channel history, scaled down by a shared shift, and the chosen produce
 * function turns complete windows into output frames. k_ (window start in the history) and phase_
 * (the fraction) carry the position between calls, and an output frame advances them by step /
 * phases input frames. Seek moves the inner source, clears the history and sets both anew.
 */
#include "media/stream/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace telvano {

namespace {

// Must stay a multiple of 16, the stride of the widest dot loop.
constexpr int kPaddedTaps = 64;
constexpr int64_t kHistoryFrames = 32768 + kResamplerTaps;
// With staged_ at or below this mark at least 257 history frames are free, so a Stage that does
// not compact still has room to append.
constexpr int64_t kCompactAfter = 32511;
constexpr int64_t kBlockFrames = 8192;
constexpr int64_t kLiveIdleFrames = 64;
constexpr int kCentreTap = 31;

int64_t FloorDiv(int64_t a, int64_t b) {
  // Plain division truncates towards zero, but positions before frame 0 must round down: -1 / 2
  // gives 0 with a remainder, corrected to -1.
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

double RoundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// Modified Bessel function of order zero, by its power series to k = 6.
double BesselI0(double x) {
  double q = x * x / 4, term = 1, sum = 1;
  for (int k = 1; k <= 6; ++k) {
    // Term k is q^k / (k!)^2, built from the term before. For x = 2, q is 1 and the sum runs 1, 2,
    // 2.25, 2.278.
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// The history holds exact integers below 2^16 and the taps integers below
// 2^17, so every partial sum of 64 products is an integer below 2^53 and
// the double sum is the exact integer dot product in any order.
#if defined(__GNUC__) && defined(__x86_64__)
#define TELVANO_RESAMPLER_VECTOR 1

// Baseline x86-64: two lanes, four accumulators.
double DotVector(const double* s, const double* t) {
  __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
  for (int j = 0; j < kPaddedTaps; j += 8) {
    // Unaligned loads are required, because the window may start at any history frame.
    a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(s + j), _mm_loadu_pd(t + j)));
    a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(s + j + 2), _mm_loadu_pd(t + j + 2)));
    a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(s + j + 4), _mm_loadu_pd(t + j + 4)));
    a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(s + j + 6), _mm_loadu_pd(t + j + 6)));
  }
  __m128d r = _mm_add_pd(_mm_add_pd(a0, a1), _mm_add_pd(a2, a3));
  return _mm_cvtsd_f64(_mm_add_sd(r, _mm_unpackhi_pd(r, r)));
}

// AVX2 with fused multiply-add: four lanes, four accumulators (exact as
// well: no product or sum is ever rounded).
__attribute__((target("avx2,fma"))) double DotAvx2(const double* s, const double* t) {
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
  for (int j = 0; j < kPaddedTaps; j += 16) {
    a0 = _mm256_fmadd_pd(_mm256_loadu_pd(s + j), _mm256_loadu_pd(t + j), a0);
    a1 = _mm256_fmadd_pd(_mm256_loadu_pd(s + j + 4), _mm256_loadu_pd(t + j + 4), a1);
    a2 = _mm256_fmadd_pd(_mm256_loadu_pd(s + j + 8), _mm256_loadu_pd(t + j + 8), a2);
    a3 = _mm256_fmadd_pd(_mm256_loadu_pd(s + j + 12), _mm256_loadu_pd(t + j + 12), a3);
  }
  __m256d r = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
  __m128d h = _mm_add_pd(_mm256_castpd256_pd128(r), _mm256_extractf128_pd(r, 1));
  return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
}
#else
double DotPortable(const double* s, const double* t) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  for (int j = 0; j < kPaddedTaps; j += 4) {
    a0 += s[j] * t[j];
    a1 += s[j + 1] * t[j + 1];
    a2 += s[j + 2] * t[j + 2];
    a3 += s[j + 3] * t[j + 3];
  }
  return (a0 + a1) + (a2 + a3);
}
#endif

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// The output loop, built once per dot product so that the dot is inlined.
struct Resampler::Run {
  // The pointers refer to the history buffers themselves; k and phase are advanced by the produce
  // function and must be copied back by the caller.
  const double* const* history;  // per channel
  const double* taps;
  int channels, phases, step;
  int64_t lastStart;  // largest window start that is fully staged
  int down;           // 16 - n
  int64_t k;
  int phase;
};

namespace {

// The sum is the input scaled by 2^(16 - n), so it is shifted back with rounding, or multiplied
// when n exceeds 16 (a 32-bit full-scale peak gives n = 17). Then the position moves on: with 37
// phases and step 34, phase 0 becomes 34 with k unchanged, and the next frame reaches 68, which
// adds 1 to k and leaves phase 31.
#define TELVANO_PRODUCE_BODY(DOT)                                                      \
  const int64_t half = r.down > 0 ? int64_t{1} << (r.down - 1) : 0;                    \
  int64_t produced = 0;                                                                \
  while (produced < count && r.k <= r.lastStart) {                                     \
    const double* taps = r.taps + static_cast<size_t>(r.phase) * kPaddedTaps;          \
    for (int c = 0; c < r.channels; ++c) {                                             \
      int64_t sum = static_cast<int64_t>(DOT(r.history[c] + r.k, taps));               \
      out[c] = Saturate(r.down > 0 ? (sum + half) >> r.down : sum * (int64_t{1} << -r.down)); \
    }                                                                                  \
    out += r.channels;                                                                 \
    ++produced;                                                                        \
    r.phase += r.step;                                                                 \
    r.k += r.phase / r.phases;                                                         \
    r.phase %= r.phases;                                                               \
  }                                                                                    \
  return produced;

#ifdef TELVANO_RESAMPLER_VECTOR
int64_t ProduceVector(Resampler::Run& r, int32_t* out, int64_t count) { TELVANO_PRODUCE_BODY(DotVector) }
// Carries the same target attribute as DotAvx2, without which that function could not be inlined
// here.
__attribute__((target("avx2,fma"))) int64_t ProduceAvx2(Resampler::Run& r, int32_t* out, int64_t count) {
  TELVANO_PRODUCE_BODY(DotAvx2)
}
#else
int64_t ProducePortable(Resampler::Run& r, int32_t* out, int64_t count) { TELVANO_PRODUCE_BODY(DotPortable) }
#endif
#undef TELVANO_PRODUCE_BODY

using ProduceFnPtr = int64_t (*)(Resampler::Run&, int32_t*, int64_t);

ProduceFnPtr ChooseProduce() {
#ifdef TELVANO_RESAMPLER_VECTOR
  __builtin_cpu_init();
  // Tested at run time, since these instructions fault on a processor without them. Both variants
  // give identical output because their sums are exact.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return ProduceAvx2;
  return ProduceVector;
#else
  return ProducePortable;
#endif
}

// Shift n that brings `peak` to 0x7fff or below with rounding.
int NormalisationShift(int64_t peak) {
  // Rounding belongs in the test because it can carry: 65535 shifted by 1 rounds to 32768, too
  // large, so n becomes 2. The device peak 0x7fff0 gives n = 4.
  int n = 0;
  while (n < 40 && ((peak + (n ? (int64_t{1} << (n - 1)) : 0)) >> n) > 0x7fff) ++n;
  return n;
}

// Zero is handled apart because 1 << (n - 1) would be a negative shift.
inline int64_t ShiftDown(int64_t raw, int n) { return n ? (raw + (int64_t{1} << (n - 1))) >> n : raw; }

}  // namespace

ResampleRatio Resampler::ChooseRatio(int fromRate, int toRate) {
  ResampleRatio best;
  if (fromRate <= 0 || toRate <= 0) return best;
  // Seeks the smallest phase count whose step / phases lies within 0.001 of this ratio, else the
  // closest up to 255. For 44100 to 48000 the ratio is 0.91875, and 34 / 37 = 0.91892 is the first
  // to fit.
  double r = static_cast<double>(fromRate) / toRate;
  double bestError = std::numeric_limits<double>::infinity();
  for (int i = 1; i <= 255; ++i) {
    double error = std::fabs(r - RoundHalfAway(r * i) / i);
    if (error < 0.001) {
      best.phases = i;
      break;
    }
    if (error < bestError) {
      bestError = error;
      best.phases = i;
    }
  }
  // A step of 0 would stop the output position from advancing, and Position and End divide by it.
  best.step = std::max(1, static_cast<int>(RoundHalfAway(r * best.phases)));
  return best;
}

std::vector<int32_t> Resampler::MakeFilter(int fromRate, int toRate, int phases, Band band) {
  double beta, fc;
  // fc is the cutoff as a fraction of the input's Nyquist frequency. Equal rates take the second
  // branch.
  if (fromRate < toRate) {
    beta = 2.12;
    fc = 0.975;
  } else {
    beta = 4.538;
    // The cutoff stays under the output's Nyquist frequency to limit aliasing. For 48000 to 16000
    // it is 0.2865 of 24000 Hz, or 6875 Hz, and 5750 Hz with kNarrow.
    fc = static_cast<double>(toRate) / fromRate - (band == Band::kNarrow ? 0.09375 : 0.046875);
  }
  // Scaled so that the taps of one phase sum to about 65536, which is unity gain.
  const double g = 65536 * fc;
  const double i0Beta = BesselI0(beta);
  std::vector<int32_t> c(static_cast<size_t>(phases) * kResamplerTaps);
  for (int p = 0; p < phases; ++p) {
    for (int j = 0; j < kResamplerTaps; ++j) {
      // Distance in input frames from this tap to the output instant, which lies p / phases after
      // the centre tap.
      double x = j - kCentreTap - static_cast<double>(p) / phases;
      double v;
      // sin(a) / a would be 0 / 0 here; its limit is 1.
      if (x == 0) {
        v = g;
      } else {
        // Kaiser window with a half-width of 32 frames, as x * x / 1024 is (x / 32)^2.
        double w = BesselI0(beta * std::sqrt(std::max(0.0, 1 - x * x / 1024))) / i0Beta;
        double a = M_PI * fc * x;
        v = w * g * std::sin(a) / a;
      }
      c[static_cast<size_t>(p) * kResamplerTaps + j] = static_cast<int32_t>(RoundHalfAway(v));
    }
  }
  return c;
}

Resampler::Resampler(AudioSourceRef inner, int targetRate, Band band)
    : FilterSource(std::move(inner)),
      ratio_(ChooseRatio(inner_->sampleRate(), targetRate > 0 ? targetRate : inner_->sampleRate())),
      channelsIn_(inner_->channels()),
      produce_(ChooseProduce()) {
  int from = inner_->sampleRate();
  int to = targetRate > 0 ? targetRate : from;
  coefficients_ = MakeFilter(from, to, ratio_.phases, band);
  taps_.assign(static_cast<size_t>(ratio_.phases) * kPaddedTaps, 0.0);
  // The output loop reads this padded copy; the entries past the real taps keep the zeros assigned
  // above.
  for (int p = 0; p < ratio_.phases; ++p)
    for (int j = 0; j < kResamplerTaps; ++j)
      taps_[static_cast<size_t>(p) * kPaddedTaps + j] = coefficients_[static_cast<size_t>(p) * kResamplerTaps + j];
  // One spare frame: the 64th (zero) tap reads past the window.
  history_.assign(static_cast<size_t>(channelsIn_), std::vector<double>(kHistoryFrames + 1, 0.0));
  scratch_.resize(static_cast<size_t>(kBlockFrames) * channelsIn_);
  int innerPeak = inner_->peak();
  // Filtering can overshoot the input's peak, so a larger one is declared, which LimitSource then
  // compares. Device audio goes from 0x7fff0 to 0xfffe0, and to 0x1fffc0 after a second stage;
  // above 0x100000 the peak is passed on unchanged.
  set_format(to, innerPeak <= 0x100000 ? innerPeak * 2 : innerPeak, channelsIn_);
  // Output frame 0 is centred on input frame 0: 31 frames of silence first.
  Restart(0, kCentreTap);
}

void Resampler::Restart(int64_t innerStart, int zeroFrames) {
  for (auto& h : history_) std::fill(h.begin(), h.end(), 0.0);
  // The leading zeros count as staged frames, so windows that begin before the stream's start read
  // silence.
  staged_ = zeroFrames;
  k_ = 0;
  shift_ = 0;
  // Where the inner source really is (it may not go where it was asked).
  (void)innerStart;
  innerRead_ = inner_->Position();
}

void Resampler::Stage() {
  // Relies on Read calling only when the window at k_ is incomplete: k_ then lies beyond staged_ -
  // kResamplerTaps, so neither the frames dropped here nor those left at an old shift below are
  // needed again.
  if (staged_ > kCompactAfter) {
    int64_t from = staged_ - kResamplerTaps;
    for (auto& h : history_) std::memmove(h.data(), h.data() + from, kResamplerTaps * sizeof(double));
    k_ -= from;
    staged_ = kResamplerTaps;
  }
  int64_t want = std::min(kBlockFrames, kHistoryFrames - staged_);
  if (inner_->IsLive()) {
    int64_t available = inner_->End() - inner_->Position();
    // A live source is asked only for what it has. When it has nothing, a short read of at most 64
    // frames still lets Read deliver its full count.
    want = available > 0 ? std::min(want, available) : std::min(want, kLiveIdleFrames);
  }
  const size_t count = static_cast<size_t>(want);
  inner_->Read(scratch_.data(), count);
  innerRead_ += want;

  // The new block and the frames before it that windows still use share one
  // normalisation.
  const int64_t overlapStart = std::max<int64_t>(0, staged_ - kResamplerTaps);
  const int ch = channelsIn_;
  int64_t peak = 0;
  for (size_t i = 0; i < count * ch; ++i) {
    int64_t v = scratch_[i];
    peak = std::max(peak, v < 0 ? -v : v);
  }
  for (const auto& h : history_)
    for (int64_t i = overlapStart; i < staged_; ++i) {
      // Multiplying by 2^shift_ brings stored values back to the input's scale, so old and new
      // frames can be compared.
      int64_t v = static_cast<int64_t>(h[i]) * (int64_t{1} << shift_);
      peak = std::max(peak, v < 0 ? -v : v);
    }
  const int n = NormalisationShift(peak);
  if (n != shift_) {
    // For example, 32767 stored at shift 4 stands for 524272; if a louder block needs shift 6 it
    // becomes 8192.
    for (auto& h : history_)
      for (int64_t i = overlapStart; i < staged_; ++i)
        h[i] = static_cast<double>(ShiftDown(static_cast<int64_t>(h[i]) * (int64_t{1} << shift_), n));
    shift_ = n;
  }
  for (int c = 0; c < ch; ++c) {
    double* h = history_[c].data() + staged_;
    const int32_t* in = scratch_.data() + c;
    if (n == 0) {
      for (size_t i = 0; i < count; ++i) h[i] = in[i * ch];
    } else {
      for (size_t i = 0; i < count; ++i) h[i] = static_cast<double>(ShiftDown(in[i * ch], n));
    }
  }
  staged_ += want;
}

size_t Resampler::Read(int32_t* frames, size_t count) {
  const int ch = channelsIn_;
  const double* history[kMaxChannelsInline];
  std::vector<const double*> manyHistory;
  const double* const* h = history;
  if (ch <= kMaxChannelsInline) {
    // Taken once for the whole call: Stage changes the contents of these buffers but never resizes
    // them.
    for (int c = 0; c < ch; ++c) history[c] = history_[c].data();
  } else {
    for (auto& v : history_) manyHistory.push_back(v.data());
    h = manyHistory.data();
  }
  size_t done = 0;
  // Staging repeats until the window is complete, as one block may be short or k_ may have jumped
  // past it.
  while (done < count) {
    while (k_ + kResamplerTaps > staged_) Stage();
    // (sum + 2^(15-n)) >> (16-n): the sum over 65536-scaled taps back at
    // the input's scale, rounded.
    Run run{h, taps_.data(), ch, ratio_.phases, ratio_.step, staged_ - kResamplerTaps, 16 - shift_, k_, phase_};
    // Stops early when the staged frames run out, but yields at least one frame, since the window
    // at k_ is complete.
    int64_t produced = produce_(run, frames + done * ch, static_cast<int64_t>(count - done));
    k_ = run.k;
    phase_ = run.phase;
    done += static_cast<size_t>(produced);
  }
  return count;
}

int64_t Resampler::Position() {
  // A live inner source counts its own frames; otherwise count what was
  // staged, which keeps running through the silence after a file's end.
  int64_t innerPosition = inner_->IsLive() ? inner_->Position() : innerRead_;
  // innerPosition - staged_ is the inner index of history frame 0. At the start that is 0 - 31,
  // and adding the centre tap gives frame 0.
  int64_t centre = innerPosition - staged_ + k_ + kCentreTap;
  return FloorDiv(centre * ratio_.phases + phase_, ratio_.step);
}

int64_t Resampler::End() {
  int64_t innerEnd = inner_->End();
  // An output frame needs 31 input frames after its centre, so the end is held back. With 1 phase,
  // step 2 and innerEnd 1000 the result is 482; frame 481 is centred on 962 and its window ends at
  // 993.
  if (inner_->IsLive()) return FloorDiv((innerEnd - 33) * ratio_.phases, ratio_.step) - 1;
  return FloorDiv(innerEnd * ratio_.phases, ratio_.step);
}

void Resampler::Seek(int64_t frame) {
  if (frame < 0) frame = 0;
  const int64_t target = frame * ratio_.step;
  // Inverse of Position. With 37 phases and step 34, frame 100 gives target 3400: centre 91, phase
  // 33, and a window starting at inner frame 60.
  const int64_t centre = target / ratio_.phases;
  int64_t start = centre - kCentreTap;
  int zeros = 0;
  // The part of the window before inner frame 0 becomes silence: a centre of 9 gives start -22,
  // hence 22 zero frames.
  if (start < 0) {
    zeros = static_cast<int>(-start);
    start = 0;
  }
  // Must come before Restart, which takes innerRead_ from the inner source's new position.
  inner_->Seek(start);
  Restart(start, zeros);
  phase_ = static_cast<int>(target % ratio_.phases);
}

}  // namespace telvano
