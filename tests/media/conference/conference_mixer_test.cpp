// The conference mix as a signal: members fed tones through rings as the
// sound and RTP threads feed them, each member's output measured per
// frequency (Goertzel), compared sample by sample with what the others
// said, and the mixer thread paced on the manual clock.
#include "media/conference/conference_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "media/conference/conference_mix.h"
#include "media/stream/ring_buffer.h"
#include "media/stream/stream_test_support.h"

namespace telvano {
namespace {

constexpr double kAmplitude = kDevicePeak / 4.0;  // -12 dB of full scale

// Amplitude of the `hz` component of samples [from, from + n) (Goertzel;
// exact for frequencies with whole cycles in n samples).
double ToneAmplitude(const std::vector<int32_t>& s, size_t from, size_t n, double hz) {
  const double w = 2 * M_PI * hz / kMixRate;
  const double k = 2 * std::cos(w);
  double q1 = 0, q2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double q0 = k * q1 - q2 + s[from + i];
    q2 = q1;
    q1 = q0;
  }
  const double power = q1 * q1 + q2 * q2 - k * q1 * q2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

double Db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

// What a member's sample `j` frames after it joined adds to the others:
// faded in over its first kFadeFrames.
int64_t FadedIn(int32_t sample, size_t j) {
  return j < static_cast<size_t>(kFadeFrames) ? static_cast<int64_t>(sample) * static_cast<int64_t>(j) / kFadeFrames
                                              : sample;
}

// One member as the test drives it: a tone written into the ring its
// source reads, and a sink that keeps the member's mix.
struct TestMember {
  TestMember(Clock& clock, int memberId, double toneHz) : id(memberId), hz(toneHz) {
    StreamPair pair = CreateRingBuffer(clock, kMixRate, 1, kDevicePeak, 64000);
    feed = pair.sink;
    source = pair.source;
    out = new test::MemorySink(kMixRate, 1);
    sink = AudioSinkRef(out);
  }
  // The next n samples of the tone (kept in `said`).
  void Say(size_t n) {
    std::vector<int32_t> block(n);
    for (size_t i = 0; i < n; ++i, ++at)
      block[i] = static_cast<int32_t>(std::lround(kAmplitude * std::sin(2 * M_PI * hz * static_cast<double>(at) / kMixRate)));
    said.insert(said.end(), block.begin(), block.end());
    feed->Write(block.data(), n);
  }
  int id;
  double hz;
  int64_t at = 0;
  AudioSinkRef feed;
  AudioSourceRef source;
  test::MemorySink* out;
  AudioSinkRef sink;
  std::vector<int32_t> said;
};

class ConferenceMixTest : public ::testing::Test {
 protected:
  TestMember& Member(int id, double hz) {
    members.push_back(std::make_unique<TestMember>(clock, id, hz));
    TestMember& m = *members.back();
    mix.Add(id, m.source, m.sink, now);
    return m;
  }
  // One 20 ms step: every member in `talking` says 160 samples, then a pass.
  int Step(const std::vector<TestMember*>& talking) {
    for (TestMember* m : talking) m->Say(kMixFrames);
    const int n = mix.Pass(now);
    now += 20;
    return n;
  }
  ManualClock clock;
  uint32_t now = 50000;
  ConferenceMix mix;
  std::vector<std::unique_ptr<TestMember>> members;
};

TEST_F(ConferenceMixTest, EachMemberHearsTheOthersToneAndNotItsOwn) {
  TestMember& a = Member(kLocalMemberId, 500);
  TestMember& b = Member(0, 1100);
  TestMember& c = Member(3, 1700);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Step({&a, &b, &c}), kMixFrames) << "step " << i;

  for (TestMember* listener : {&a, &b, &c}) {
    const std::vector<int32_t> heard = listener->out->data();
    ASSERT_EQ(heard.size(), 100u * kMixFrames) << "no pass was skipped";
    for (TestMember* speaker : {&a, &b, &c}) {
      // Over 200 ms blocks, every one of them after the first (the
      // members fade in over their first 10 ms).
      for (size_t from = 1600; from + 1600 <= heard.size(); from += 1600) {
        const double level = ToneAmplitude(heard, from, 1600, speaker->hz);
        if (speaker == listener)
          EXPECT_LT(Db(level / kAmplitude), -40) << listener->hz << " hears itself at " << from;
        else
          EXPECT_NEAR(Db(level / kAmplitude), 0, 0.1) << listener->hz << " hears " << speaker->hz << " at " << from;
      }
    }
  }
}

// The others' mix stays sample-exact while a member joins and one leaves:
// at every frame it is precisely the sum of what the others said (each
// faded in over its first 10 ms), with no frame lost, repeated or
// shifted.
TEST_F(ConferenceMixTest, JoiningAndLeavingLeaveTheOthersStreamsUnbroken) {
  TestMember& a = Member(kLocalMemberId, 500);
  TestMember& b = Member(1, 1100);
  TestMember& c = Member(2, 1700);
  for (int i = 0; i < 30; ++i) Step({&a, &b, &c});
  TestMember& d = Member(4, 2300);  // joins with nothing said yet
  for (int i = 0; i < 30; ++i) Step({&a, &b, &c, &d});
  mix.Remove(c.id);
  for (int i = 0; i < 30; ++i) Step({&a, &b, &d});

  const std::vector<int32_t> heard = a.out->data();
  ASSERT_EQ(heard.size(), 90u * kMixFrames);
  size_t mismatches = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    int64_t expected = FadedIn(b.said[i], i);
    if (i < 60u * kMixFrames) expected += FadedIn(c.said[i], i);
    if (i >= 30u * kMixFrames) expected += FadedIn(d.said[i - 30u * kMixFrames], i - 30u * kMixFrames);
    mismatches += heard[i] != expected;
  }
  EXPECT_EQ(mismatches, 0u);
  // b's tone in a's mix keeps its phase and level across both changes:
  // one fit per 20 ms block against the tone b started with.
  for (size_t block = 1; block < 90; ++block) {
    double re = 0, im = 0;
    for (size_t i = block * kMixFrames; i < (block + 1) * kMixFrames; ++i) {
      const double w = 2 * M_PI * b.hz * static_cast<double>(i) / kMixRate;
      re += heard[i] * std::sin(w);
      im += heard[i] * std::cos(w);
    }
    const double level = 2 * std::hypot(re, im) / kMixFrames;
    const double phase = std::atan2(im, re);
    EXPECT_NEAR(Db(level / kAmplitude), 0, 0.1) << "block " << block;
    EXPECT_NEAR(phase, 0, 0.01) << "block " << block;
  }
  // The one who left hears nothing more; the one who joined hears all
  // the others from its first pass.
  EXPECT_EQ(c.out->data().size(), 60u * kMixFrames);
  const std::vector<int32_t> dHeard = d.out->data();
  ASSERT_EQ(dHeard.size(), 60u * kMixFrames);
  EXPECT_EQ(dHeard.front(), a.said[30 * kMixFrames] + b.said[30 * kMixFrames] + c.said[30 * kMixFrames]);
}

// A member who leaves while it still had audio waiting (the local user
// pausing mid-word) is faded out over 10 ms in the others' next mix,
// rather than cut off with a click.
TEST_F(ConferenceMixTest, LeavingMemberFadesOutWhatItHadWaiting) {
  TestMember& a = Member(kLocalMemberId, 500);
  TestMember& b = Member(0, 1100);
  TestMember& c = Member(1, 130);  // slow enough that a cut would be a jump
  for (int i = 0; i < 21; ++i) Step({&a, &b, &c});
  c.Say(kMixFrames);  // waiting when it leaves; its tone is near its peak there
  const size_t at = c.said.size() - kMixFrames;
  mix.Remove(c.id);
  Step({&a, &b});
  Step({&a, &b});

  const std::vector<int32_t> heard = a.out->data();
  ASSERT_EQ(heard.size(), 23u * kMixFrames);
  const size_t cut = 21u * kMixFrames;
  size_t mismatches = 0;
  for (size_t i = cut; i < heard.size(); ++i) {
    int64_t expected = b.said[i];
    const size_t j = i - cut;
    if (j < static_cast<size_t>(kFadeFrames))
      expected += static_cast<int64_t>(c.said[at + j]) * (kFadeFrames - static_cast<int64_t>(j)) / kFadeFrames;
    mismatches += heard[i] != expected;
  }
  EXPECT_EQ(mismatches, 0u);
  // What a hears besides b moves smoothly: no step larger than the slow
  // tone's own slope and the fade's.
  const double slope = 2 * M_PI * c.hz / kMixRate * kAmplitude + kAmplitude / kFadeFrames;
  double largest = 0;
  for (size_t i = cut - 40; i < cut + 2 * kFadeFrames; ++i)
    largest = std::max(largest, std::abs(static_cast<double>(heard[i + 1] - b.said[i + 1]) - (heard[i] - b.said[i])));
  EXPECT_LT(largest, 1.5 * slope);
  EXPECT_GT(std::abs(c.said[at + kFadeFrames]), kAmplitude / 2) << "a cut there would have been a jump";
}

struct PassSizeCase {
  const char* name;
  std::vector<int> available;  // frames waiting in each member's source
  std::vector<bool> speaking;  // the member's last block was speech
  int64_t sinceMs;             // since every member last delivered
  int expected;
};

class PassSize : public ConferenceMixTest, public ::testing::WithParamInterface<PassSizeCase> {};

TEST_P(PassSize, FollowsWhatTheMembersHave) {
  const PassSizeCase& p = GetParam();
  std::vector<TestMember*> all;
  for (size_t i = 0; i < p.available.size(); ++i) all.push_back(&Member(static_cast<int>(i), 1000));
  // Every member delivers one block, loud for a speaker, at the noise
  // floor for the others.
  for (size_t i = 0; i < all.size(); ++i) {
    std::vector<int32_t> block(kMixFrames, p.speaking[i] ? kDevicePeak / 2 : kInitialNoiseFloor);
    all[i]->feed->Write(block.data(), kMixFrames);
  }
  ASSERT_EQ(mix.Pass(now), kMixFrames);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(mix.Find(static_cast<int>(i))->speaking, p.speaking[i]);
  for (size_t i = 0; i < all.size(); ++i) {
    std::vector<int32_t> frames(static_cast<size_t>(p.available[i]), kInitialNoiseFloor);
    all[i]->feed->Write(frames.data(), frames.size());
  }
  EXPECT_EQ(mix.PassSize(now + static_cast<uint32_t>(p.sinceMs)), p.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassSize,
    ::testing::Values(
        // Quiet members: as much as every counted member has.
        PassSizeCase{"QuietAllHaveABlock", {160, 160, 160}, {false, false, false}, 20, 160},
        PassSizeCase{"QuietTheLeastDecides", {400, 100, 160}, {false, false, false}, 20, 100},
        PassSizeCase{"QuietOneEmptyHoldsTheOthersBack", {160, 0, 160}, {false, false, false}, 20, 0},
        PassSizeCase{"QuietOneSilentForASecondNoLonger", {160, 0, 160}, {false, false, false}, 1000, 160},
        PassSizeCase{"QuietOne200msAheadIsDrained", {1700, 0}, {false, false}, 20, 100},
        // A speaker moves as soon as every speaker has its block; quiet
        // members are waited for until it is 40 ms ahead of them.
        PassSizeCase{"SpeakerWaitsForAQuietMember", {300, 0}, {true, false}, 20, 0},
        PassSizeCase{"SpeakerOver40msAheadMoves", {400, 0}, {true, false}, 20, 80},
        PassSizeCase{"SpeakersTheLeastDecides", {120, 160, 160}, {true, true, false}, 20, 120},
        PassSizeCase{"NoMemberCounts", {0, 0}, {false, false}, 2000, 0}),
    [](const ::testing::TestParamInfo<PassSizeCase>& info) { return std::string(info.param.name); });

// The speaking flag: speech over the noise floor sets it; a steady sound
// becomes the floor and clears it; after silence the floor comes down
// quickly and speech sets it again.
TEST_F(ConferenceMixTest, SpeakingFollowsTheNoiseFloor) {
  TestMember& talker = Member(0, 700);
  TestMember& listener = Member(1, 900);
  std::vector<int32_t> quiet(kMixFrames, 0);
  auto silentStep = [&] {
    talker.feed->Write(quiet.data(), kMixFrames);
    listener.feed->Write(quiet.data(), kMixFrames);
    mix.Pass(now);
    now += 20;
  };
  auto toneStep = [&] {
    talker.Say(kMixFrames);
    listener.feed->Write(quiet.data(), kMixFrames);
    mix.Pass(now);
    now += 20;
  };
  for (int i = 0; i < 20; ++i) silentStep();
  EXPECT_FALSE(mix.Find(0)->speaking);
  EXPECT_LT(mix.Find(0)->noiseFloor, kInitialNoiseFloor / 2) << "the floor came down to the silence";

  toneStep();
  EXPECT_TRUE(mix.Find(0)->speaking) << "the first loud block is speech";
  int speechSteps = 1;
  while (mix.Find(0)->speaking && speechSteps < 500) {
    toneStep();
    ++speechSteps;
  }
  // The floor rises by 1/128 per block: a steady tone stops counting as
  // speech after 1-3 seconds.
  EXPECT_GT(speechSteps, 50);
  EXPECT_LT(speechSteps, 150);
  EXPECT_FALSE(mix.Find(1)->speaking) << "silence is never speech";

  int silenceSteps = 0;
  while (mix.Find(0)->noiseFloor > kInitialNoiseFloor && silenceSteps < 500) {
    silentStep();
    ++silenceSteps;
  }
  EXPECT_LT(silenceSteps, 60) << "the floor falls by 1/16 per block";
  toneStep();
  EXPECT_TRUE(mix.Find(0)->speaking);
}

// A member whose source has nothing (its far end stopped sending) holds
// the others back for 200 ms at most, as a jitter allowance; from then on
// every block moves, and it still hears the others.
TEST_F(ConferenceMixTest, MemberWithNothingHoldsTheOthersBackBriefly) {
  TestMember& a = Member(kLocalMemberId, 500);
  TestMember& b = Member(0, 1100);
  TestMember& gone = Member(1, 1700);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Step({&a, &b, &gone}), kMixFrames);
  int stalled = 0;
  while (Step({&a, &b}) == 0 && stalled < 100) ++stalled;
  EXPECT_GE(stalled, 1);
  EXPECT_LE(stalled, 10);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Step({&a, &b}), kMixFrames) << "step " << i;
  const std::vector<int32_t> goneHeard = gone.out->data();
  const size_t tail = goneHeard.size() - 1600;
  EXPECT_NEAR(Db(ToneAmplitude(goneHeard, tail, 1600, a.hz) / kAmplitude), 0, 0.1);
  EXPECT_NEAR(Db(ToneAmplitude(goneHeard, tail, 1600, b.hz) / kAmplitude), 0, 0.1);
}

// ------------------------------------------------------------ the thread

// The thread on the manual clock: it mixes what the members deliver in
// real time as it comes, keeps to the clock when a source has plenty, and
// stops when its last member goes.
TEST(ConferenceMixerThread, PacesOnTheClockAndStopsWithItsLastMember) {
  ManualClock clock;
  ConferenceMixer mixer(clock);
  TestMember a(clock, kLocalMemberId, 500), b(clock, 0, 1100), c(clock, 2, 1700);
  for (TestMember* m : {&a, &b, &c}) mixer.AddMember(m->id, m->source, m->sink);
  EXPECT_EQ(mixer.MemberCount(), 3u);
  EXPECT_TRUE(mixer.IsRunning());

  // Two seconds in 5 ms steps; every member delivers a block every 20 ms.
  for (int t = 0; t < 2000; t += 5) {
    if (t % 20 == 0)
      for (TestMember* m : {&a, &b, &c}) m->Say(kMixFrames);
    clock.Advance(5);
    ASSERT_TRUE(clock.WaitForWaiters(1));
  }
  for (TestMember* listener : {&a, &b, &c}) {
    const std::vector<int32_t> heard = listener->out->data();
    // What was said, less at most the block in flight.
    EXPECT_GE(heard.size(), 16000u - kMixFrames);
    EXPECT_LE(heard.size(), 16000u);
    for (TestMember* speaker : {&a, &b, &c}) {
      const double db = Db(ToneAmplitude(heard, heard.size() - 4000, 4000, speaker->hz) / kAmplitude);
      if (speaker == listener)
        EXPECT_LT(db, -40);
      else
        EXPECT_NEAR(db, 0, 0.1);
    }
  }

  // A member with ten seconds ready at once (a file, say) is mixed no
  // faster than the clock allows.
  for (TestMember* m : {&a, &b, &c}) mixer.RemoveMember(m->id);
  EXPECT_FALSE(mixer.IsRunning()) << "no member left";
  AudioSourceRef file(new test::VectorSource(test::Sine(kMixRate, 1, 1700, kAmplitude, 10), kMixRate, 1));
  mixer.AddMember(3, file, AudioSinkRef());
  mixer.AddMember(a.id, a.source, a.sink);
  EXPECT_TRUE(mixer.IsRunning());
  const uint64_t before = mixer.framesMixed();
  for (int t = 0; t < 2000; t += 5) {
    clock.Advance(5);
    ASSERT_TRUE(clock.WaitForWaiters(1));
  }
  const uint64_t moved = mixer.framesMixed() - before;
  EXPECT_GE(moved, 16000u) << "kept up with the clock";
  EXPECT_LE(moved, 16000u * 11 / 10) << "not more than a little ahead of it";
  mixer.Clear();
  EXPECT_FALSE(mixer.IsRunning());
  EXPECT_EQ(mixer.MemberCount(), 0u);
}

}  // namespace
}  // namespace telvano
