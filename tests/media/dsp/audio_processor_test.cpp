#include "media/dsp/audio_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "media/dsp/band_splitter.h"
#include "echo_scenario.h"

namespace telvano {
namespace {

using namespace echo_test;

constexpr size_t kSecond = 8000;

TEST(BandSplitterTest, BandsAddUpToTheDcFreeInput) {
  BandSplitter split;
  Lcg rng(7);
  int32_t s2 = 0;
  for (int i = 0; i < 20000; ++i) {
    const int32_t x = static_cast<int32_t>(rng.Next() % 0xfffe0) - 0x7fff0 + 30000;  // with DC
    const BandSample s = split.Split(x);
    const int32_t a = x - (s2 >> 5);
    s2 += a;
    ASSERT_EQ(s.band[0] + s.band[1] + s.band[2], a);
  }
}

TEST(MulQ24Test, UnityGivesTheSampleBackAndHalfHalves) {
  for (int32_t x : {0, 1, -1, 4095, -4096, 0x7fff0, -0x80000, 123456}) {
    EXPECT_EQ(MulQ24(x, 1 << 24), x);
    EXPECT_NEAR(MulQ24(x, 1 << 23), x / 2.0, 1);
    EXPECT_EQ(MulQ24(x, 0), 0);
  }
}

struct EchoCase {
  int delayMs;
  double attenuationDb;
};

class EchoPathTest : public ::testing::TestWithParam<EchoCase> {};

// Far end talking, near end silent apart from room noise: once the coupling
// has adapted the echo is suppressed.
TEST_P(EchoPathTest, EchoIsSuppressedOnceCouplingHasAdapted) {
  const EchoCase c = GetParam();
  const size_t n = 14 * kSecond;
  const auto far = SpeechLike(n, PeakAtDb(3), 11);
  const auto echo = EchoOf(far, c.delayMs, c.attenuationDb);
  const auto noise = Noise(n, PeakAtDb(-48), 5);
  const auto mic = Sum(echo, noise);
  MemoryStore store;
  const auto out = RunProcessor(far, mic, store);
  const size_t from = 6 * kSecond;
  const double erle = Db(Energy(mic, from, n), Energy(out, from, n));
  std::printf("delay %d ms, attenuation %.0f dB: suppression %.1f dB\n", c.delayMs, c.attenuationDb, erle);
  EXPECT_GE(erle, 30.0);
  // Before adapting (first use) the echo passes; the coupling then rises.
  EXPECT_GT(Energy(out, 0, kSecond / 2), 0.1 * Energy(mic, 0, kSecond / 2));
  EXPECT_GT(store.saves, 0);
  const double expected = 1024.0 * std::pow(10.0, -c.attenuationDb / 20.0);
  for (int b = 0; b < kBandCount; ++b) {
    EXPECT_GT(store.stored.echo[b], expected / 4) << b;
    EXPECT_LT(store.stored.echo[b], expected * 4) << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, EchoPathTest,
                         ::testing::Values(EchoCase{40, 6}, EchoCase{80, 12}, EchoCase{120, 20}, EchoCase{120, 6},
                                           EchoCase{40, 20}));

// Near end talking over room noise, far end silent: speech passes with a
// small loss once the noise floor is known, and at most one block late.
TEST(AudioProcessorTest, NearEndSpeechAlonePasses) {
  const size_t n = 12 * kSecond;
  const auto silence = std::vector<int32_t>(n, 0);
  const auto noise = Noise(n, PeakAtDb(-48), 9);
  auto near = SpeechLike(n, PeakAtDb(0), 23);
  for (size_t i = 0; i < 2 * kSecond; ++i) near[i] = 0;  // noise only at first
  const auto mic = Sum(near, noise);
  MemoryStore store;
  store.stored.noiseGate = {300, 150, 120};  // a floor learned by an earlier call
  const auto out = RunProcessor(silence, mic, store);
  // Loss over the speech, and the error after lining the output up.
  const size_t from = 3 * kSecond;
  const double loss = Db(Energy(near, from, n - 160), Energy(out, from, n - 160));
  double bestError = 1e300;
  size_t bestLag = 0;
  for (size_t lag = 0; lag <= 160; ++lag) {
    double err = 0;
    for (size_t i = from; i + lag < out.size() && i < n - 200; ++i) {
      const double d = static_cast<double>(out[i + lag]) - near[i];
      err += d * d;
    }
    if (err < bestError) bestError = err, bestLag = lag;
  }
  const double sdr = Db(Energy(near, from, n - 200), bestError);
  std::printf("near-end loss %.2f dB, signal to distortion %.1f dB at lag %zu\n", loss, sdr, bestLag);
  EXPECT_LT(std::fabs(loss), 1.5);
  EXPECT_GT(sdr, 10.0);
  EXPECT_LE(bestLag, 80u);
}

// Room noise below the learned floor is removed; noise well above it opens
// the bands. The floor follows a quieter room down within seconds (1/256 of
// the way per block) and a louder one up slowly (1/4096).
TEST(AudioProcessorTest, NoiseBelowTheLearnedFloorIsGated) {
  MemoryStore store;
  // First call: the floor is learned from nothing.
  {
    const auto noise = Noise(60 * kSecond, PeakAtDb(-42), 3);
    RunProcessor(std::vector<int32_t>(noise.size(), 0), noise, store);
  }
  for (int b = 0; b < kBandCount; ++b) ASSERT_GT(store.stored.noiseGate[b], 0) << b;

  // Next calls start from the stored floor.
  struct {
    double db;
    double minLeftDb;  // output energy relative to input over the first second
    double maxLeftDb;
  } cases[] = {{-50, -300, -30}, {-47, -300, -20}, {-20, -3, 1}};
  for (const auto& c : cases) {
    MemoryStore next = store;
    const auto noise = Noise(kSecond + 160, PeakAtDb(c.db), 4);
    const auto out = RunProcessor(std::vector<int32_t>(noise.size(), 0), noise, next);
    const double left = Db(Energy(out, 80, kSecond), Energy(noise, 80, kSecond));
    std::printf("noise at %.0f dB after a floor learned at -42 dB: %.1f dB left\n", c.db, left);
    EXPECT_GT(left, c.minLeftDb) << c.db;
    EXPECT_LT(left, c.maxLeftDb) << c.db;
  }
}

// Learned values are stored when the processor goes and are where the next
// processor starts.
TEST(AudioProcessorTest, LearnedValuesAreWrittenBackAndReadByTheNext) {
  const size_t n = 6 * kSecond;
  const auto far = SpeechLike(n, PeakAtDb(3), 31);
  const auto mic = Sum(EchoOf(far, 60, 10), Noise(n, PeakAtDb(-45), 2));
  MemoryStore store;
  RunProcessor(far, mic, store);
  ASSERT_EQ(store.saves, 1);
  const EchoLearnedValues first = store.stored;
  for (int b = 0; b < kBandCount; ++b) {
    EXPECT_GT(first.echo[b], 0);
    EXPECT_GT(first.noiseGate[b], 0);
  }

  ManualClock clock;
  {
    AudioSinkRef sink = CreateAudioProcessor(clock, store, nullptr);
    auto* p = static_cast<AudioProcessor*>(sink.get());
    for (int b = 0; b < kBandCount; ++b) {
      EXPECT_EQ(p->NoiseFloor(b), 2 * first.noiseGate[b]);
      for (int j = 0; j < AudioProcessor::kLags; ++j) EXPECT_EQ(p->Coupling(b, j), first.echo[b]);
    }
    EXPECT_EQ(p->LearnedValues().echo, first.echo);
    EXPECT_EQ(p->LearnedValues().noiseGate, first.noiseGate);
  }
  EXPECT_EQ(store.saves, 2);
  EXPECT_EQ(store.stored.echo, first.echo);

  // Values that no processor writes (negative, absurdly large) are cut.
  store.stored.noiseGate = {-5, 1 << 30, 7};
  store.stored.echo = {-1, 1 << 30, 1024};
  AudioSinkRef sink = CreateAudioProcessor(clock, store, nullptr);
  auto* p = static_cast<AudioProcessor*>(sink.get());
  EXPECT_EQ(p->NoiseFloor(0), 0);
  EXPECT_GT(p->NoiseFloor(1), 0);
  EXPECT_EQ(p->Coupling(0, 0), 0);
  EXPECT_EQ(p->Coupling(2, 31), 1024);
}

// The reference filter passes the played audio unchanged and keeps the
// processor alive while the player still holds it.
TEST(AudioProcessorTest, ReferencePassesAudioAndHoldsTheProcessor) {
  ManualClock clock;
  MemoryStore store;
  const auto far = SpeechLike(2000, PeakAtDb(0), 1);
  AudioSourceRef reference;
  {
    AudioSinkRef sink = CreateAudioProcessor(clock, store, nullptr);
    reference = WrapReference(static_cast<AudioProcessor*>(sink.get()), AudioSourceRef(new VectorSource(far)));
  }
  EXPECT_EQ(store.saves, 0);
  std::vector<int32_t> got(2500);
  EXPECT_EQ(reference->Read(got.data(), got.size()), got.size());
  EXPECT_TRUE(std::equal(far.begin(), far.end(), got.begin()));
  EXPECT_EQ(got[2100], 0);
  EXPECT_EQ(reference->Position(), 2500);
  reference.reset();
  EXPECT_EQ(store.saves, 1);
}

}  // namespace
}  // namespace telvano
