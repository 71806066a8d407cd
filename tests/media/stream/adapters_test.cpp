#include "media/stream/adapters.h"

#include <gtest/gtest.h>

#include <random>

#include "media/stream/stream_test_support.h"

namespace telvano {
namespace {

using test::ReadAll;
using test::Sine;
using test::VectorSource;

int32_t MaxMagnitude(const std::vector<int32_t>& v) {
  int64_t m = 0;
  for (int32_t x : v) m = std::max<int64_t>(m, std::abs(static_cast<int64_t>(x)));
  return static_cast<int32_t>(m);
}

TEST(PeakLimiter, NoSamplePassesTheTarget) {
  struct Case {
    const char* name;
    std::vector<int32_t> frames;
    int rate;
    int peak;
  };
  std::vector<Case> cases;
  {  // quiet speech with short very loud bursts
    std::vector<int32_t> v = Sine(8000, 1, 440, 0x2000, 3);
    for (size_t start : {4000u, 9000u, 9400u, 16001u})
      for (size_t i = start; i < start + 37 && i < v.size(); ++i) v[i] = (i % 2 ? 1 : -1) * 0x3fffff;
    cases.push_back({"bursts", v, 8000, 0x3fffff});
  }
  cases.push_back({"mp3 scale sine", Sine(44100, 2, 1000, 0x200000, 2), 44100, 0x200000});
  {
    std::mt19937 random(7);
    std::vector<int32_t> v(48000);
    for (auto& x : v) x = static_cast<int32_t>(random() % 0x400000) - 0x200000;
    cases.push_back({"noise", v, 48000, 0x200000});
  }
  {
    std::vector<int32_t> v(16000, 0);
    v[0] = 0x3fffff;  // at the very first frame
    v[8000] = -0x3fffff;
    v[15999] = INT32_MIN + 1;  // at the very end, beyond the declared peak
    cases.push_back({"spikes", v, 8000, 0x3fffff});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int channels = c.name == std::string("mp3 scale sine") ? 2 : 1;
    AudioSourceRef src = MakeSource<VectorSource>(c.frames, c.rate, channels, c.peak);
    AudioSourceRef limited = LimitSource(src, kDevicePeak);
    ASSERT_NE(limited.get(), src.get());
    EXPECT_EQ(limited->peak(), kDevicePeak);
    int64_t total = src->End();
    std::vector<int32_t> out = ReadAll(*limited, static_cast<size_t>(total));
    EXPECT_LE(MaxMagnitude(out), kDevicePeak);
    EXPECT_EQ(limited->Position(), total);
    EXPECT_EQ(limited->End(), total);
  }
}

TEST(PeakLimiter, QuietPassesUnchangedAndGainRecoversAfterABurst) {
  std::vector<int32_t> v = Sine(8000, 1, 300, 0x40000, 3);
  for (size_t i = 8000; i < 8100; ++i) v[i] *= 16;  // one loud burst at 1 s
  PeakLimiter limiter(MakeSource<VectorSource>(v, 8000, 1, 0x400000), kDevicePeak);
  EXPECT_EQ(limiter.blockFrames(), 228);
  std::vector<int32_t> out = ReadAll(limiter, v.size());
  // Frame for frame aligned with the input: untouched well before and
  // well after the burst.
  for (size_t i = 0; i < 7000; ++i) ASSERT_EQ(out[i], v[i]) << i;
  for (size_t i = 12000; i < v.size(); ++i) ASSERT_EQ(out[i], v[i]) << i;
  EXPECT_LE(MaxMagnitude(out), kDevicePeak);
  // Below the target: no limiter at all.
  AudioSourceRef quiet = MakeSource<VectorSource>(v, 8000, 1, kDevicePeak);
  EXPECT_EQ(LimitSource(quiet, kDevicePeak).get(), quiet.get());
}

TEST(ChannelAdapter, StereoIntoMonoPlaysTheLeftChannel) {
  // Left has the full amplitude, right half of it; with and without a rate
  // change on the way.
  for (int sinkRate : {44100, 8000}) {
    SCOPED_TRACE(sinkRate);
    std::vector<int32_t> stereo = Sine(44100, 2, 500, 0x40000, 0.5);
    AudioSourceRef adapted = AdaptSource(MakeSource<VectorSource>(stereo, 44100, 2), sinkRate, 1);
    ASSERT_EQ(adapted->channels(), 1);
    std::vector<int32_t> got = ReadAll(*adapted, static_cast<size_t>(sinkRate / 4));
    if (sinkRate == 44100) {
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], stereo[2 * i]);
    } else {
      test::ToneMeasure m = test::MeasureTone(got, 1, 0, sinkRate, 200);
      EXPECT_NEAR(m.rms, 0x40000 / std::sqrt(2.0), 0x40000 * 0.01);  // the left level
    }
  }
  // Mono into stereo: both channels carry the sample.
  std::vector<int32_t> mono = Sine(8000, 1, 500, 0x1000, 0.1);
  AudioSourceRef up = AdaptSource(MakeSource<VectorSource>(mono, 8000, 1), 8000, 2);
  std::vector<int32_t> got = ReadAll(*up, mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(got[2 * i], mono[i]);
    ASSERT_EQ(got[2 * i + 1], mono[i]);
  }
  // Other channel changes are left alone.
  AudioSourceRef six = MakeSource<VectorSource>(std::vector<int32_t>(600), 8000, 6);
  EXPECT_EQ(AdaptSource(six, 8000, 2).get(), six.get());
}

std::vector<int32_t> Ramp(size_t n) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(i);
  return v;
}

TEST(LoopingSource, NeverEndsAndRepeatsTheRegion) {
  AudioSourceRef loop = LoopRegion(MakeSource<VectorSource>(Ramp(8000), 8000, 1), 500, 250);  // reversed order
  std::vector<int32_t> got = ReadAll(*loop, 20000);
  // 0..3999 first, then 2000..3999 again and again.
  for (size_t i = 0; i < got.size(); ++i) {
    int32_t want = i < 4000 ? static_cast<int32_t>(i) : static_cast<int32_t>(2000 + (i - 4000) % 2000);
    ASSERT_EQ(got[i], want) << i;
  }
  EXPECT_GT(loop->End() - loop->Position(), 8000 * 8 - 4000);
}

TEST(LoopingSource, SeekMapsBeyondTheEndIntoTheLoop) {
  struct Case {
    int64_t seek, position;
  };
  // Loop 2000..4000.
  const Case cases[] = {{0, 0}, {1500, 1500}, {3999, 3999}, {4000, 2000}, {5234, 3234}, {4000 + 3 * 2000 + 5, 2005}};
  LoopingSource loop(MakeSource<VectorSource>(Ramp(8000), 8000, 1), 2000, 4000);
  for (const Case& c : cases) {
    loop.Seek(c.seek);
    EXPECT_EQ(loop.Position(), c.position) << c.seek;
    int32_t first;
    loop.Read(&first, 1);
    EXPECT_EQ(first, c.position) << c.seek;
  }
  // A loop shorter than 256 frames plays turns of 256 frames.
  LoopingSource shortLoop(MakeSource<VectorSource>(Ramp(8000), 8000, 1), 100, 110);
  std::vector<int32_t> got = ReadAll(shortLoop, 110 + 256 + 3);
  EXPECT_EQ(got[110], 100);
  EXPECT_EQ(got[110 + 255], 355);
  EXPECT_EQ(got[110 + 256], 100);
  // An empty loop still plays.
  LoopingSource empty(MakeSource<VectorSource>(Ramp(8000), 8000, 1), 300, 300);
  empty.Seek(5000);
  EXPECT_EQ(empty.Position(), 300);
}

TEST(CountingSink, CountsFrames) {
  CountingSink sink(8000, 2);
  std::vector<int32_t> frames(2 * 700);
  sink.Write(frames.data(), 700);
  sink.Write(frames.data(), 3);
  EXPECT_EQ(sink.total(), 703);
}

}  // namespace
}  // namespace telvano
