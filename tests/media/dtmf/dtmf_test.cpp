/*
 * Checks how a dialled key becomes RTP packets, either as telephone events or as in-band tone
 * audio. A planner turns a key and a stream position into a packet list, the sequence number to go
 * on from and a duration; Drive then plays that list against a simulated clock, so timing is
 * tested without sleeping. RecordingEncoder stands in for a codec and keeps the raw samples, which
 * the tone tests measure directly. The sender tests cover the key queue, where the caller carries
 * the stream position from one key to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "media/dtmf/dtmf_packets.h"
#include "media/dtmf/dtmf_sender.h"
#include "media/dtmf/dtmf_tone.h"

namespace telvano {
namespace {

uint16_t Seq(const std::vector<uint8_t>& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }
// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The tests read the timestamp at offset 4 and the SSRC at 8.
uint32_t Be32(const std::vector<uint8_t>& p, size_t at) {
  return uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3];
}

// Records the samples it is given and sends them as 160 bytes.
class RecordingEncoder final : public DtmfFrameEncoder {
 public:
  void Reset() override { ++resets; }
  size_t Encode(const int32_t* samples, uint8_t* payload) override {
    seen.insert(seen.end(), samples, samples + 160);
    for (int i = 0; i < 160; ++i) payload[i] = static_cast<uint8_t>(samples[i] >> 8);
    return 160;
  }
  int resets = 0;
  // Grows over successive calls and is not cleared by Reset, so a test that checks sample
  // positions needs a new encoder for each key.
  std::vector<int32_t> seen;
};

// Drives a key plan with a clock stepping 1 ms, as the sender thread would.
struct Sent {
  int64_t atMs;
  std::vector<uint8_t> bytes;
};
// Gives up after 1000 steps and then leaves *finishedAt untouched, which is why callers preset it
// to -1. Due packets are taken before Finished is asked, so one due in the last millisecond is
// still collected.
std::vector<Sent> Drive(const DtmfKeyPlan& plan, int64_t start, int64_t* finishedAt) {
  DtmfKeySchedule schedule(plan, start);
  std::vector<Sent> sent;
  for (int64_t now = start; now < start + 1000; ++now) {
    for (auto& p : schedule.TakeDue(now)) sent.push_back({now, p.bytes});
    if (schedule.Finished(now)) {
      *finishedAt = now;
      break;
    }
  }
  return sent;
}

TEST(DtmfEventTest, OneKeyIsSixPacketsWithThreeSequenceNumbersIn200Ms) {
  const RtpStreamPosition stream{65534, 0x11223344, 0xCAFEBABE};  // the sequence wraps
  const DtmfKeyPlan plan = PlanEventKey('#', 101, stream);
  int64_t finished = -1;
  const auto sent = Drive(plan, 5000, &finished);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(finished, 5200);
  EXPECT_EQ(plan.seqAfter, 1);

  const int64_t at[] = {0, 35, 70, 100, 135, 170};
  // Packets 1 and 2 share a number, as do the three end packets, so the key uses 65534, 65535 and
  // 0, and the next packet gets 1.
  const uint16_t seq[] = {65534, 65535, 65535, 0, 0, 0};
  // Counted in 8 kHz ticks: 800 is 100 ms and 1600 is 200 ms. The end packets repeat the full
  // duration whatever their send time.
  const uint16_t duration[] = {0, 800, 800, 1600, 1600, 1600};
  std::set<uint16_t> seqs;
  for (size_t i = 0; i < 6; ++i) {
    const auto& p = sent[i].bytes;
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(sent[i].atMs - 5000, at[i]) << i;
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1], i == 0 ? 0x80 | 101 : 101) << i;  // marker on the start packet only
    EXPECT_EQ(Seq(p), seq[i]) << i;
    // The timestamp marks the start of the event, so it stays the same in all six packets while
    // the duration grows.
    EXPECT_EQ(Be32(p, 4), 0x11223344u);
    EXPECT_EQ(Be32(p, 8), 0xCAFEBABEu);
    EXPECT_EQ(p[12], 11);                    // '#'
    EXPECT_EQ(p[13], i < 3 ? 0x0A : 0x8A);  // volume 10, end bit at the end
    EXPECT_EQ(p[14] << 8 | p[15], duration[i]) << i;
    seqs.insert(Seq(p));
  }
  EXPECT_EQ(seqs.size(), 3u);
}

TEST(DtmfEventTest, EventCodesAndKeysWithoutEvent) {
  // The position in this string is the event code: '#' stands at index 11 and '!' at 16.
  const std::string keys = "0123456789*#ABCD!";
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(DtmfEventCode(keys[i]), static_cast<int>(i));
  for (char c : {'a', 'x', ' ', '\0', 'E'}) {
    EXPECT_EQ(DtmfEventCode(c), -1);
    // An unknown key uses no sequence number, so 7 comes back unchanged.
    const DtmfKeyPlan plan = PlanEventKey(c, 101, {7, 0, 0});
    EXPECT_TRUE(plan.packets.empty());
    EXPECT_EQ(plan.durationMs, 200);  // the pause is kept
    EXPECT_EQ(plan.seqAfter, 7);
  }
}

TEST(DtmfInbandTest, OneKeyIsEightPacketsInOneBurst) {
  RecordingEncoder encoder;
  // The start is chosen so that the timestamp wraps: 0xFFFFFF00, 0xFFFFFFA0, then 0x00000040.
  const RtpStreamPosition stream{100, 0xFFFFFF00, 42};
  const DtmfKeyPlan plan = PlanKey('5', kNoEventPayload, 0, stream, encoder);
  int64_t finished = -1;
  const auto sent = Drive(plan, 0, &finished);
  ASSERT_EQ(sent.size(), 8u);
  // The eight packets hold 1280 samples, 160 ms at 8 kHz, and all leave at 0 ms; the key still
  // occupies 200 ms.
  EXPECT_EQ(finished, 200);
  EXPECT_EQ(encoder.resets, 1);
  EXPECT_EQ(plan.seqAfter, 108);
  for (size_t i = 0; i < 8; ++i) {
    const auto& p = sent[i].bytes;
    EXPECT_EQ(sent[i].atMs, 0);
    ASSERT_EQ(p.size(), 12u + 160u);
    EXPECT_EQ(p[1], i == 0 ? 0x80 : 0x00);
    EXPECT_EQ(Seq(p), 100 + i);
    EXPECT_EQ(Be32(p, 4), static_cast<uint32_t>(0xFFFFFF00u + 160u * i));  // wraps after the second
    EXPECT_EQ(Be32(p, 8), 42u);
  }
  // A second key gets a fresh encoder state.
  PlanKey('6', kNoEventPayload, 0, stream, encoder);
  EXPECT_EQ(encoder.resets, 2);
}

TEST(DtmfInbandTest, KeysWithoutToneAreSilence) {
  for (char key : {'A', 'D', '!'}) {
    RecordingEncoder encoder;
    const DtmfKeyPlan plan = PlanInbandKey(key, 8, {0, 0, 0}, encoder);
    EXPECT_EQ(plan.packets.size(), 8u);
    ASSERT_EQ(encoder.seen.size(), kDtmfBurstSamples);
    for (int32_t s : encoder.seen) ASSERT_EQ(s, 0) << key;
  }
}

// Measures one frequency with a two-state recurrence. Dividing by n/2 makes a pure sine of
// amplitude A read about A. With 1000 samples the resolution is 8 Hz, so the closest tones, 697
// and 770 Hz, are well separated.
double Goertzel(const int32_t* x, size_t n, double hz) {
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / 8000.0);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / (n / 2.0);  // amplitude
}

TEST(DtmfInbandTest, TonesDecodeWithBothFrequenciesAndNoOthers) {
  const int low[] = {697, 770, 852, 941};
  const int high[] = {1209, 1336, 1477, 1633};
  // The keypad read row by row, four keys to a row: '5' is at index 5, so row 1 and column 1,
  // which means 770 and 1336 Hz.
  const std::string keys = "123A456B789C*0#D";
  // The twelve keys leave out A to D, so 1633 Hz is expected to be absent throughout.
  for (size_t k = 0; k < 12; ++k) {
    const char key = "123456789*0#"[k];
    RecordingEncoder encoder;
    PlanInbandKey(key, 0, {0, 0, 0}, encoder);
    ASSERT_EQ(encoder.seen.size(), 1280u);
    const auto& s = encoder.seen;
    // The burst is 100 silent samples, 1000 of tone and 180 silent ones, 1280 together.
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(s[i], 0);
    for (size_t i = 1100; i < 1280; ++i) ASSERT_EQ(s[i], 0);
    const int32_t* tone = s.data() + 100;
    const size_t row = keys.find(key) / 4;
    const size_t col = keys.find(key) % 4;
    int32_t peak = 0;
    for (size_t i = 0; i < 1000; ++i) peak = std::max(peak, std::abs(tone[i]));
    // Two tones of amplitude 32768 can add up to 65536 at most.
    EXPECT_LE(peak, 65536);
    EXPECT_GT(peak, 60000);
    for (int r = 0; r < 4; ++r) {
      const double a = Goertzel(tone, 1000, low[r]);
      if (r == static_cast<int>(row))
        EXPECT_NEAR(a, 32768, 3000) << key << " " << low[r];
      else
        EXPECT_LT(a, 3000) << key << " " << low[r];
    }
    for (int c = 0; c < 4; ++c) {
      const double a = Goertzel(tone, 1000, high[c]);
      if (c == static_cast<int>(col))
        EXPECT_NEAR(a, 32768, 3000) << key << " " << high[c];
      else
        EXPECT_LT(a, 3000) << key << " " << high[c];
    }
  }
}

TEST(DtmfSenderTest, DialStringIsSentInOrderWhileBusy) {
  DtmfSender sender;
  sender.Reset(101);
  EXPECT_FALSE(sender.busy());
  sender.QueueDigits("123");
  RtpStreamPosition stream{10, 1000, 5};
  RecordingEncoder encoder;
  std::vector<int> events;
  char key;
  while (sender.TakeKey(&key)) {
    EXPECT_TRUE(sender.busy());
    const DtmfKeyPlan plan = PlanKey(key, sender.eventPt(), 0, stream, encoder);
    for (const auto& p : plan.packets) {
      // Picks the start packet alone, marker set and end bit clear, so each key is recorded once.
      if (p.bytes[13] == 0x0A && (p.bytes[1] & 0x80)) events.push_back(p.bytes[12]);
      EXPECT_EQ(Be32(p.bytes, 4), stream.ts);
    }
    stream.seq = plan.seqAfter;
    // An unchanged timestamp is advanced by 1600 ticks, one key's 200 ms; three keys take it from
    // 1000 to 5800.
    stream.ts = DtmfSender::TimestampAfterKey(stream.ts, stream.ts);  // no voice sender ran
  }
  EXPECT_TRUE(sender.busy());  // until the sender reports the empty queue
  sender.QueueEmptied();
  EXPECT_FALSE(sender.busy());
  EXPECT_EQ(events, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(stream.seq, 19);
  EXPECT_EQ(stream.ts, 1000u + 3 * 1600);
  // A running voice sender moved the timestamp: it is kept.
  EXPECT_EQ(DtmfSender::TimestampAfterKey(500, 500 + 1600), 2100u);
}

TEST(DtmfSenderTest, FullQueueKeepsTheNewest259AndResetEmptiesIt) {
  DtmfSender sender;
  sender.Reset(kNoEventPayload);
  std::string many;
  for (int i = 0; i < 300; ++i) many.push_back("0123456789"[i % 10]);
  sender.QueueDigits(many);
  std::string got;
  char key;
  while (sender.TakeKey(&key)) got.push_back(key);
  // The oldest 41 of the 300 digits are dropped, so the result starts with the '1' at index 41.
  EXPECT_EQ(got, many.substr(300 - 259));

  sender.QueueDigits("99");
  sender.Reset(101);
  EXPECT_FALSE(sender.HasKeys());
  EXPECT_FALSE(sender.busy());
  EXPECT_EQ(sender.eventPt(), 101);
}

}  // namespace
}  // namespace telvano
