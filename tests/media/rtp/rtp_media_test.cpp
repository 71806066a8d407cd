// Real audio and keys across real loopback sockets, on a manual clock that
// the test moves in 20 ms steps once every thread has caught up.
#include <gtest/gtest.h>

#include <thread>

#include "media/rtp/rtp_session.h"
#include "media/rtp/rtp_test_support.h"

namespace telvano::test {
namespace {

using std::chrono::milliseconds;

// Waits until nothing is left in the sockets and `threads` threads are
// blocked on the clock.
bool Settle(ManualClock& clock, std::initializer_list<RtpSession*> sessions, size_t threads) {
  return WaitUntil(
      [&] {
        for (RtpSession* s : sessions)
          if (s->PendingBytes() > 0) return false;
        return clock.WaiterCount() >= threads;
      },
      milliseconds(3000));
}

std::vector<int32_t> ReadAll(AudioSourceRef& source) {
  std::vector<int32_t> out(static_cast<size_t>(source->End()));
  if (!out.empty()) source->Read(out.data(), out.size());
  return out;
}

struct CodecCase {
  const char* name;
  uint8_t pt;
  double minSnrDb;
};

class RtpToneTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(RtpToneTest, ToneKeepsItsFrequencyAndSignalToNoiseAcrossTwoSessions) {
  const CodecCase c = GetParam();
  RtpEnv env;
  RtpSession a(env.Context());
  RtpSession b(env.Context());
  ASSERT_TRUE(a.OpenPorts({env.clock}));
  ASSERT_TRUE(b.OpenPorts({env.clock}));
  ASSERT_NE(a.localPort(), b.localPort());
  Negotiate(a, c.pt, b.localPort(), 13, kNoPayloadType, 96);
  Negotiate(b, c.pt, a.localPort(), 13, kNoPayloadType, 96);
  AudioSourceRef heardByA = a.ReceivedAudio();
  AudioSourceRef heardByB = b.ReceivedAudio();
  a.Start();
  b.Start();
  ASSERT_TRUE(Settle(env.clock, {&a, &b}, 4));
  constexpr int32_t kAmplitude = 0x7fff0 / 4;  // -12 dB
  constexpr size_t kFrames = 75;               // 1.5 s
  const std::vector<int32_t> tone = Tone(1000, kAmplitude, kFrames * 160);
  {
    AudioSinkRef toB = a.CreateSender(false);
    AudioSinkRef toA = b.CreateSender(false);
    for (size_t f = 0; f < kFrames; ++f) {
      toB->Write(tone.data() + f * 160, 160);
      toA->Write(tone.data() + f * 160, 160);
      ASSERT_TRUE(Settle(env.clock, {&a, &b}, 4)) << f;
      env.clock.Advance(20);
      ASSERT_TRUE(Settle(env.clock, {&a, &b}, 4)) << f;
    }
  }
  for (int i = 0; i < 10; ++i) {
    env.clock.Advance(20);
    ASSERT_TRUE(Settle(env.clock, {&a, &b}, 4));
  }
  a.Stop();
  b.Stop();
  for (AudioSourceRef* heard : {&heardByA, &heardByB}) {
    const std::vector<int32_t> got = ReadAll(*heard);
    size_t onset = 0;
    while (onset < got.size() && std::abs(got[onset]) < kAmplitude / 4) ++onset;
    ASSERT_GT(got.size(), onset + 800 + 4000) << "onset " << onset << " of " << got.size();
    // 0.5 s from 100 ms after the tone arrived.
    const std::vector<int32_t> window(got.begin() + static_cast<std::ptrdiff_t>(onset + 800),
                                      got.begin() + static_cast<std::ptrdiff_t>(onset + 4800));
    const ToneFit fit = FitTone(window);
    EXPECT_NEAR(fit.hz, 1000.0, 2.0);
    EXPECT_GT(fit.snrDb, c.minSnrDb);
    EXPECT_NEAR(fit.amplitude, kAmplitude, kAmplitude * 0.25);
    RecordProperty(std::string(c.name) + "_snr_db", std::to_string(fit.snrDb));
    std::printf("%s: %.1f Hz, SNR %.1f dB, amplitude %.0f\n", c.name, fit.hz, fit.snrDb, fit.amplitude);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtpToneTest,
                         ::testing::Values(CodecCase{"PCMU", 0, 35}, CodecCase{"PCMA", 8, 35},
                                           CodecCase{"GSM", 3, 18}, CodecCase{"G726_32", 96, 28}),
                         [](const auto& info) { return std::string(info.param.name); });

class DoneCounter final : public DtmfDoneTarget {
 public:
  explicit DoneCounter(Clock& clock) : clock_(clock) {}
  void DigitsSent() override { at.push_back(clock_.NowMs()); }
  std::vector<int64_t> at;  // read after the thread has settled

 private:
  Clock& clock_;
};

// Queues `keys` and runs the clock 1 ms at a time for `ms`, collecting the
// packets with their offsets from the moment the keys were queued.
std::vector<WirePacket> RunKeys(RtpEnv& env, RtpSession& s, Capture& wire, const char* keys, int ms) {
  std::vector<WirePacket> got;
  const int64_t start = env.clock.NowMs();
  s.QueueDigits(keys);
  for (int t = 0; t <= ms; ++t) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_TRUE(Settle(env.clock, {&s}, 2));
    for (auto& p : wire.Drain(env.clock.NowMs() - start)) got.push_back(std::move(p));
    env.clock.Advance(1);
  }
  return got;
}

TEST(RtpDtmfTest, TelephoneEventsOnTheWire) {
  RtpEnv env;
  Capture wire;
  RtpSession s(env.Context());
  DoneCounter done(env.clock);
  s.SetDigitsSentTarget(&done);
  ASSERT_TRUE(s.OpenPorts({env.clock}));
  Negotiate(s, 0, wire.port(), 13, 101);
  s.Start();
  ASSERT_TRUE(Settle(env.clock, {&s}, 2));
  done.at.clear();
  const int64_t start = env.clock.NowMs();
  const uint32_t ts0 = s.ts();
  const uint16_t seq0 = s.seq();

  const auto one = RunKeys(env, s, wire, "5", 250);
  ASSERT_EQ(one.size(), 6u);
  const int64_t offsets[] = {0, 35, 70, 100, 135, 170};
  const uint16_t seqs[] = {0, 1, 1, 2, 2, 2};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(one[i].bytes.size(), 16u);
    EXPECT_EQ(one[i].pt(), 101);
    EXPECT_EQ(one[i].marker(), i == 0);
    EXPECT_EQ(one[i].seq(), static_cast<uint16_t>(seq0 + seqs[i]));
    EXPECT_EQ(one[i].ts(), ts0);
    EXPECT_NEAR(one[i].atMs, offsets[i], 2);
    EXPECT_EQ(one[i].bytes[12], 5);
    EXPECT_EQ(one[i].bytes[13], i < 3 ? 0x0A : 0x8A);
  }
  ASSERT_EQ(done.at.size(), 1u);
  EXPECT_NEAR(done.at[0] - start, 200, 2);
  EXPECT_EQ(s.ts(), ts0 + 1600);  // no voice sender: the key's 200 ms are added
  EXPECT_FALSE(s.dtmfBusy());

  // A dial string goes out key by key, in order, 200 ms apart.
  const auto three = RunKeys(env, s, wire, "123", 650);
  ASSERT_EQ(three.size(), 18u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(three[6 * k].bytes[12], k + 1);
    EXPECT_TRUE(three[6 * k].marker());
    EXPECT_EQ(three[6 * k].ts(), ts0 + 1600 * (k + 1));
    EXPECT_NEAR(three[6 * k].atMs, 200 * static_cast<int64_t>(k), 2);
  }
  EXPECT_EQ(done.at.size(), 2u);
  s.Stop();
}

TEST(RtpDtmfTest, InBandKeyIsOneBurstOfEightVoicePacketsThenAPause) {
  RtpEnv env;
  Capture wire;
  RtpSession s(env.Context());
  DoneCounter done(env.clock);
  s.SetDigitsSentTarget(&done);
  ASSERT_TRUE(s.OpenPorts({env.clock}));
  Negotiate(s, 8, wire.port());  // no telephone-event: in-band, A-law
  s.Start();
  ASSERT_TRUE(Settle(env.clock, {&s}, 2));
  done.at.clear();
  const int64_t start = env.clock.NowMs();
  const uint32_t ts0 = s.ts();
  const auto got = RunKeys(env, s, wire, "1A", 450);
  ASSERT_EQ(got.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].bytes.size(), 172u);
    EXPECT_EQ(got[i].pt(), 8);
    EXPECT_EQ(got[i].marker(), i % 8 == 0);
    EXPECT_EQ(got[i].atMs, i < 8 ? 0 : 200);
    EXPECT_EQ(got[i].ts(), ts0 + 1600 * (i / 8) + 160 * (i % 8));
    EXPECT_EQ(got[i].seq(), static_cast<uint16_t>(got[0].seq() + i));
  }
  // Key 'A' has no tone: its packets carry A-law silence.
  for (size_t i = 8; i < 16; ++i)
    for (size_t b = 12; b < 172; ++b) ASSERT_EQ(got[i].bytes[b] & 0x7f, 0x55 & 0x7f);
  ASSERT_EQ(done.at.size(), 1u);
  EXPECT_NEAR(done.at[0] - start, 400, 2);
  s.Stop();
}

TEST(RtpDtmfTest, VoiceStaysQuietDuringAKeyWhileItsTimestampsRun) {
  RtpEnv env;
  Capture wire;
  RtpSession s(env.Context());
  ASSERT_TRUE(s.OpenPorts({env.clock}));
  Negotiate(s, 0, wire.port(), kNoPayloadType, 101);
  s.Start();
  ASSERT_TRUE(Settle(env.clock, {&s}, 2));
  AudioSinkRef voice = s.CreateSender(false);
  const std::vector<int32_t> tone = Tone(440, 0x7fff0 / 4, 160);
  const uint32_t ts0 = s.ts();
  s.QueueDigits("9");
  ASSERT_TRUE(WaitUntil([&] { return s.dtmfBusy(); }, milliseconds(2000)));
  std::vector<WirePacket> got;
  for (int f = 0; f < 15; ++f) {  // 300 ms of voice
    voice->Write(tone.data(), 160);
    for (int t = 0; t < 20; ++t) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ASSERT_TRUE(Settle(env.clock, {&s}, 2));
      env.clock.Advance(1);
    }
    for (auto& p : wire.Drain()) got.push_back(std::move(p));
  }
  size_t events = 0, voicePackets = 0;
  for (const auto& p : got) {
    if (p.pt() == 101) {
      ++events;
      EXPECT_EQ(voicePackets, 0u) << "voice went out during the key";
      EXPECT_EQ(p.ts(), ts0);
    } else {
      ++voicePackets;
    }
  }
  EXPECT_EQ(events, 6u);
  // The frames after the key's 200 ms (the one at 200 ms itself may still
  // meet the key).
  EXPECT_GE(voicePackets, 4u);
  EXPECT_LE(voicePackets, 5u);
  // Ten frames ran silently under the key; the DTMF thread added nothing.
  EXPECT_EQ(s.ts(), ts0 + 15 * 160);
  s.Stop();
}

}  // namespace
}  // namespace telvano::test
