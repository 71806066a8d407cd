#include "media/dsp/agc_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "echo_scenario.h"

namespace telvano {
namespace {

using namespace echo_test;

constexpr size_t kSecond = 8000;

TEST(AgcSinkTest, ConstantsAndGainTableAt8000Hz) {
  AgcSink agc(AudioSinkRef(new CollectSink));
  EXPECT_EQ(agc.hpCoeff(), 83);
  EXPECT_EQ(agc.gain(), 1 << 24);
  EXPECT_EQ(agc.TableEntry(0), 1 << 24);
  EXPECT_NEAR(20 * std::log10(agc.TableEntry(-18) / 16777216.0), 12.0, 0.1);
  EXPECT_EQ(agc.TableEntry(-127), agc.TableEntry(-18));
  EXPECT_NEAR(20 * std::log10(static_cast<double>(agc.TableEntry(10)) / agc.TableEntry(9)), -1.0, 0.01);
}

TEST(PeakLevelTest, LevelsOfTheMeters) {
  const int32_t silence[4] = {0, 0, 0, 0};
  EXPECT_EQ(PeakLevelDb(silence, 4), -127);
  const int32_t quarter[2] = {0, -131072};
  EXPECT_EQ(PeakLevelDb(quarter, 2), 0);
  const int32_t full[1] = {0x7fff0};
  EXPECT_EQ(PeakLevelDb(full, 1), 12);
  const int32_t one[1] = {1};
  EXPECT_EQ(PeakLevelDb(one, 1), -102);
}

// Levels of 20 ms blocks of the output, ignoring pauses.
std::vector<int> ActiveLevels(const std::vector<int32_t>& x, size_t from) {
  std::vector<int> levels;
  for (size_t at = from; at + 160 <= x.size(); at += 160) {
    const int l = PeakLevelDb(x.data() + at, 160);
    levels.push_back(l);
  }
  return levels;
}

// Steady tones: the output level follows the compressor curve.
TEST(AgcSinkTest, SteadyToneLevelsFollowTheCurve) {
  struct {
    double inDb;
    double outDb;
  } cases[] = {{-30, -12}, {-18, 0}, {-9, 3}, {0, 6}, {3, 7}, {8, 7}, {11, 7}};
  for (const auto& c : cases) {
    auto* collect = new CollectSink;
    AudioSinkRef agc = CreateAgc(AudioSinkRef(collect));
    std::vector<int32_t> tone(4 * kSecond);
    // 1 kHz is passed by the high-pass with +0.7 dB, taken off here.
    const double amp = PeakAtDb(c.inDb - 0.7);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int32_t>(std::lround(amp * std::sin(2 * 3.14159265358979 * 1000 * i / 8000.0)));
    for (size_t at = 0; at < tone.size(); at += 160) agc->Write(tone.data() + at, 160);
    const int level = PeakLevelDb(collect->got.data() + 3 * kSecond, kSecond);
    EXPECT_NEAR(level, c.outDb, 1.0) << c.inDb;
  }
}

// A quiet and a loud talker come out within a few dB of each other, and a
// loud onset after quiet speech is brought down within 40 ms.
TEST(AgcSinkTest, QuietAndLoudTalkersAreLevelled) {
  const size_t n = 10 * kSecond;
  double outPeak[2];
  const double inDb[2] = {-16, 10};
  for (int t = 0; t < 2; ++t) {
    auto* collect = new CollectSink;
    AudioSinkRef agc = CreateAgc(AudioSinkRef(collect));
    const auto speech = SpeechLike(n, PeakAtDb(inDb[t]), 40 + t);
    for (size_t at = 0; at < n; at += 160) agc->Write(speech.data() + at, 160);
    // The loudest 20 ms blocks after settling.
    auto levels = ActiveLevels(collect->got, 2 * kSecond);
    std::sort(levels.begin(), levels.end());
    outPeak[t] = levels[levels.size() * 95 / 100];
    std::printf("talker at %.0f dB: 95th percentile block level %.0f dB\n", inDb[t], outPeak[t]);
    EXPECT_GE(outPeak[t], -3.0);
    EXPECT_LE(outPeak[t], 10.0);
  }
  EXPECT_LE(std::fabs(outPeak[0] - outPeak[1]), 8.0);  // 26 dB apart at the input

  // Quiet, then suddenly loud: the attack takes the boost back fast.
  auto* collect = new CollectSink;
  AudioSinkRef agc = CreateAgc(AudioSinkRef(collect));
  std::vector<int32_t> x(2 * kSecond);
  for (size_t i = 0; i < x.size(); ++i) {
    const double amp = i < kSecond ? PeakAtDb(-30) : PeakAtDb(6);
    x[i] = static_cast<int32_t>(std::lround(amp * std::sin(2 * 3.14159265358979 * 1000 * i / 8000.0)));
  }
  for (size_t at = 0; at < x.size(); at += 160) agc->Write(x.data() + at, 160);
  EXPECT_LE(PeakLevelDb(collect->got.data() + kSecond + 320, kSecond - 320), 10);
}

TEST(AgcSinkTest, StereoIsNotHighPassed) {
  struct Stereo final : AudioSink {
    Stereo() : AudioSink(8000, 2) {}
    void Write(const int32_t* f, size_t n) override { got.assign(f, f + 2 * n); }
    std::vector<int32_t> got;
  };
  auto* sink = new Stereo;
  AudioSinkRef agc = CreateAgc(AudioSinkRef(sink));
  EXPECT_EQ(agc->channels(), 2);
  std::vector<int32_t> dc(320, 131072);  // 0 dB: unity in the table, x2 on top
  agc->Write(dc.data(), 160);
  ASSERT_EQ(sink->got.size(), 320u);
  EXPECT_GT(sink->got[319], 131072);  // a high-pass would have removed the DC
}

}  // namespace
}  // namespace telvano
