/*
 * Drives resamplers over in-memory sines and square waves and compares what comes out with
 * arithmetic done in the tests. The static parts, ChooseRatio and MakeFilter, are checked against
 * tables first. Whole chains from AdaptSource are then judged by level and frequency, and a single
 * Resampler by its positions and its exact sample values. Sources are pulled, so a read on the
 * outermost stage draws input through the stages inside it. Throughout, phases (L) over step (M)
 * stands for the output rate over the input rate.
 */
#include "media/stream/resampler.h"

#include <gtest/gtest.h>

#include <climits>

#include "media/stream/adapters.h"
#include "media/stream/stream_test_support.h"

namespace telvano {
namespace {

using test::MeasureTone;
using test::ReadAll;
using test::Sine;
using test::VectorSource;

// The resampler stages AdaptSource put in front of `source`, outermost first.
std::vector<Resampler*> Stages(const AudioSourceRef& adapted) {
  // Walks inward through inner() and ends at the first source that is not a FilterSource. Other
  // filters are stepped over. The pointers are borrowed, so `adapted` must outlive the result.
  std::vector<Resampler*> stages;
  AudioSource* s = adapted.get();
  while (auto* f = dynamic_cast<FilterSource*>(s)) {
    if (auto* r = dynamic_cast<Resampler*>(f)) stages.push_back(r);
    s = f->inner().get();
  }
  return stages;
}

TEST(AdaptSource, ChoosesStagesByTheQuarterRule) {
  struct Case {
    int from, to;
    std::vector<int> stageRates;  // outermost first
  };
  const Case cases[] = {
      {44100, 8000, {8000, 16000}},  // 8000 < 44100 / 4: narrow 16000 stage first
      {48000, 8000, {8000, 16000}},
      {16000, 8000, {8000}},  // exactly a half: one stage
      {32000, 8000, {8000}},  // 8000 is not below 32000 / 4
      {8000, 44100, {44100}},
      {8000, 8000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    AudioSourceRef src = MakeSource<VectorSource>(Sine(c.from, 1, 440, 1000, 0.1), c.from, 1);
    AudioSourceRef adapted = AdaptSource(src, c.to, 1);
    std::vector<Resampler*> stages = Stages(adapted);
    // A fatal check, because the loop below indexes stageRates by the number of stages found.
    ASSERT_EQ(stages.size(), c.stageRates.size());
    for (size_t i = 0; i < stages.size(); ++i) EXPECT_EQ(stages[i]->sampleRate(), c.stageRates[i]);
    if (stages.empty()) {
      EXPECT_EQ(adapted.get(), src.get());  // untouched
    }
    if (stages.size() == 2) {
      // The intermediate stage has the narrow band.
      const Resampler* first = stages[1];
      EXPECT_EQ(first->coefficients(),
                Resampler::MakeFilter(c.from, 16000, first->phases(), Resampler::Band::kNarrow));
    }
  }
}

// step / phases approximates from / to. For 8000 to 44100, 2 / 11 is 0.1818 against 0.1814, which
// is close enough. For 7977 to 8000, 254 / 255 still misses by 0.00105.
TEST(Resampler, PhaseCountAndStep) {
  struct Case {
    int from, to, phases, step;
  };
  const Case cases[] = {
      {8000, 44100, 11, 2},   {44100, 8000, 39, 215}, {8000, 48000, 6, 1},  {48000, 16000, 1, 3},
      {16000, 8000, 1, 2},    {44100, 16000, 37, 102}, {11025, 8000, 37, 51}, {8000, 11025, 40, 29},
      {8000, 16000, 2, 1},    {8000, 8000, 1, 1},
      {7977, 8000, 255, 254},  // no count within 0.001: the closest
  };
  for (const Case& c : cases) {
    ResampleRatio r = Resampler::ChooseRatio(c.from, c.to);
    EXPECT_EQ(r.phases, c.phases) << c.from << " -> " << c.to;
    EXPECT_EQ(r.step, c.step) << c.from << " -> " << c.to;
  }
}

TEST(Resampler, FilterCentreAndScale) {
  // Phase 0's centre tap is 65536 * fc; every phase sums to about 65536.
  std::vector<int32_t> up = Resampler::MakeFilter(8000, 44100, 11, Resampler::Band::kNormal);
  // Tap 31 is the middle of 63. Going up, the cutoff factor is 0.975, so the tap is 63898; halving
  // the rate gives 0.453125 and 29696.
  EXPECT_EQ(up[31], static_cast<int32_t>(std::lround(65536 * 0.975)));
  std::vector<int32_t> down = Resampler::MakeFilter(16000, 8000, 1, Resampler::Band::kNormal);
  EXPECT_EQ(down[31], static_cast<int32_t>(std::lround(65536 * (0.5 - 0.046875))));
  // Taps are stored phase after phase, 63 each. Equal sums keep a constant input at the same level
  // whichever phase an output frame uses.
  for (int p = 0; p < 11; ++p) {
    int64_t sum = 0;
    for (int j = 0; j < 63; ++j) sum += up[p * 63 + j];
    EXPECT_NEAR(sum, 65536, 65536 * 0.01) << "phase " << p;
  }
}

// A tone through each conversion keeps its frequency (as shifted by the
// M / L approximation) and level; a tone above the new band is removed.
TEST(Resampler, SineKeepsFrequencyAndLevel) {
  struct Case {
    int from, to, channels;
    double hz;
    bool passes;
  };
  const Case cases[] = {
      {8000, 44100, 1, 1000, true}, {44100, 8000, 1, 1000, true}, {8000, 48000, 2, 700, true},
      {48000, 8000, 1, 1500, true}, {16000, 8000, 1, 3000, true}, {8000, 16000, 1, 3400, true},
      {11025, 8000, 1, 440, true},  {44100, 8000, 1, 6000, false}, {16000, 8000, 1, 5000, false},
  };
  const double amplitude = 0x60000;  // loud: exercises the block normalisation
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " at " + std::to_string(c.hz));
    AudioSourceRef src = MakeSource<VectorSource>(Sine(c.from, c.channels, c.hz, amplitude, 1.5), c.from, c.channels);
    AudioSourceRef out = AdaptSource(src, c.to, c.channels);
    std::vector<Resampler*> stages = Stages(out);
    ASSERT_FALSE(stages.empty());
    double expectedHz = c.hz;
    // Each stage really steps M / L input frames per output frame, which shifts the pitch a
    // little. 1000 Hz from 8000 to 44100 becomes 1000 * 2 * 44100 / (11 * 8000) = 1002.3 Hz, a
    // shift larger than the 0.1% allowed below.
    for (Resampler* r : stages)
      expectedHz *= static_cast<double>(r->step()) * r->sampleRate() / (r->phases() * r->inner()->sampleRate());
    std::vector<int32_t> v = ReadAll(*out, static_cast<size_t>(c.to));  // 1 s
    for (int ch = 0; ch < c.channels; ++ch) {
      // The first 200 frames are left out because the filter starts on the silence before frame 0.
      test::ToneMeasure m = MeasureTone(v, c.channels, ch, c.to, 200);
      // Sine gives channel ch the amplitude divided by ch + 1, so swapped channels would show up
      // as a wrong level.
      double inRms = amplitude / (ch + 1) / std::sqrt(2.0);
      double db = 20 * std::log10(m.rms / inRms);
      if (c.passes) {
        EXPECT_NEAR(db, 0, 0.2) << "channel " << ch;
        EXPECT_NEAR(m.hz, expectedHz, expectedHz * 0.001) << "channel " << ch;
      } else {
        EXPECT_LT(db, -40) << "channel " << ch;
      }
    }
  }
}

TEST(Resampler, PositionsAfterSeekAndEnd) {
  struct Case {
    int from, to;
    double amplitude;
    int32_t tolerance;  // quiet input (no normalisation): bit-exact restarts
  };
  const Case cases[] = {{8000, 44100, 0x7000, 0}, {44100, 16000, 0x7000, 0}, {8000, 48000, 0x7fff0, 64},
                        {16000, 8000, 0x7fff0, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    std::vector<int32_t> tone = Sine(c.from, 1, 440, c.amplitude, 2);
    AudioSourceRef straight = MakeSource<VectorSource>(tone, c.from, 1);
    Resampler whole(straight, c.to);
    const ResampleRatio r = Resampler::ChooseRatio(c.from, c.to);
    EXPECT_EQ(whole.Position(), 0);
    // The length follows the approximated ratio, not the nominal rates: 16000 input frames give
    // 16000 * 11 / 2 = 88000 frames at 44100, not 88200.
    EXPECT_EQ(whole.End(), 2 * c.from * static_cast<int64_t>(r.phases) / r.step);
    std::vector<int32_t> reference = ReadAll(whole, static_cast<size_t>(whole.End()));
    EXPECT_EQ(whole.Position(), whole.End());

    // Positions count output frames. After the 300 frames read below, 0 and 5 seek backwards and
    // the others forwards. Frame 5 at 11 / 2 lies on phase 10, so a seek has to restore the phase
    // as well as the input frame.
    for (int64_t f : {int64_t{0}, int64_t{5}, int64_t{1001}, int64_t{c.to / 2 + 7}}) {
      Resampler seeked(MakeSource<VectorSource>(tone, c.from, 1), c.to);
      ReadAll(seeked, 300);
      seeked.Seek(f);
      EXPECT_EQ(seeked.Position(), f);
      std::vector<int32_t> got = ReadAll(seeked, 500);
      EXPECT_EQ(seeked.Position(), f + 500);
      int32_t worst = 0;
      for (size_t i = 0; i < 500; ++i) worst = std::max(worst, std::abs(got[i] - reference[f + i]));
      EXPECT_LE(worst, c.tolerance) << "seek to " << f;
    }
  }
}

// Output frame f is the 63-tap sum over the input around f * M / L, with
// the 65536-scaled taps divided out and rounded; for a loud block the input
// is shifted down first and the result shifted back.
TEST(Resampler, MatchesTheDirectSum) {
  struct Case {
    int from, to;
    double amplitude;
    int shift;
  };
  // The shift brings the amplitude under 0x8000: 0x7fff0 >> 4 is 0x7fff, and 0x3fff0 >> 3 is
  // 0x7ffe. 0x7000 already fits.
  const Case cases[] = {{8000, 44100, 0x7000, 0}, {44100, 16000, 0x7000, 0}, {8000, 48000, 0x7fff0, 4},
                        {11025, 8000, 0x3fff0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    std::vector<int32_t> in = Sine(c.from, 1, 1234, c.amplitude, 1);
    Resampler r(MakeSource<VectorSource>(in, c.from, 1), c.to);
    const int L = r.phases(), M = r.step();
    const std::vector<int32_t>& coef = r.coefficients();
    std::vector<int32_t> got = ReadAll(r, 1000);  // all within the first staged block
    for (int64_t f = 0; f < 1000; ++f) {
      // With M = 2 and L = 11, frame 6 is at 12 / 11: centre 1, phase 1.
      int64_t centre = f * M / L, phase = f * M % L, sum = 0;
      for (int j = 0; j < 63; ++j) {
        int64_t i = centre - 31 + j;
        // Input before frame 0 counts as silence. No upper check is needed, since 1000 output
        // frames end far before the one second of input does.
        int64_t x = i < 0 ? 0 : (c.shift ? (in[i] + (1 << (c.shift - 1))) >> c.shift : in[i]);
        sum += x * coef[phase * 63 + j];
      }
      // The taps carry 16 bits of scale and the input has already lost `shift` of them, so a shift
      // of 4 leaves 12 to remove, with 1 << 11 added to round.
      int64_t want = (sum + (int64_t{1} << (15 - c.shift))) >> (16 - c.shift);
      ASSERT_EQ(got[f], want) << "frame " << f;
    }
  }
}

TEST(Resampler, FullScaleInt32InputSaturatesInsteadOfWrapping) {
  // A square wave with 40 frames per half period, even runs at the minimum and odd runs at the
  // maximum. The source declares INT32_MAX as its peak in place of the default.
  std::vector<int32_t> loud(4000);
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 40) % 2 ? INT32_MAX : INT32_MIN;
  Resampler r(MakeSource<VectorSource>(loud, 8000, 1, INT32_MAX), 44100);
  std::vector<int32_t> v = ReadAll(r, 20000);
  // In the middle of each run of equal samples the output keeps its sign.
  for (size_t i = 0; i + 1 < 4000 / 40; ++i) {
    // Input frame 60, the middle of run 1, comes out at 60 * 11 / 2 = 330. A wrapped sum would
    // flip the sign there. Runs whose middle lies past the 20000 frames read are skipped.
    size_t mid = (i * 40 + 20) * 11 / 2;
    if (mid < v.size()) {
      EXPECT_EQ(v[mid] > 0, (i % 2) == 1) << "run " << i;
    }
  }
}

}  // namespace
}  // namespace telvano
