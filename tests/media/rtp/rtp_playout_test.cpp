#include "media/rtp/rtp_playout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace telvano {
namespace {

// Decodes every byte to 1000 * (byte + 1), so a delivered sample names the
// packet it came from (the tests fill payloads with the packet number).
class FakeDecoder : public RtpPayloadDecoder {
 public:
  void Reset() override { ++resets; }
  void DecodeUlaw(std::span<const uint8_t> in, int32_t* out) override { Fill(in, in.size(), out); }
  void DecodeAlaw(std::span<const uint8_t> in, int32_t* out) override { Fill(in, in.size(), out); }
  void DecodeGsm(std::span<const uint8_t> in, int32_t* out) override { Fill(in, 160, out); }
  void DecodeG726(std::span<const uint8_t> in, int32_t* out) override {
    Fill(in, 2 * in.size(), out);
  }
  int resets = 0;
  int calls = 0;
  size_t bytes = 0;

 private:
  void Fill(std::span<const uint8_t> in, size_t n, int32_t* out) {
    ++calls;
    bytes += in.size();
    for (size_t i = 0; i < n; ++i) out[i] = 1000 * (in[0] + 1);
  }
};

struct Chunk {
  PlayoutKind kind;
  size_t count;
  uint32_t at;
  int32_t last;
};

class Recorder : public PlayoutOutput {
 public:
  explicit Recorder(uint32_t& now) : now_(now) {}
  void Deliver(const int32_t* s, size_t n, PlayoutKind kind) override {
    chunks.push_back({kind, n, now_, n ? s[n - 1] : 0});
    samples.insert(samples.end(), s, s + n);
    kinds.insert(kinds.end(), n, kind);
  }
  uint32_t Pause(uint32_t ms) override {
    pauses.push_back(ms);
    now_ += ms;
    return now_;
  }
  size_t Count(PlayoutKind kind) const {
    return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
  }
  // Packet numbers of the voice chunks, in delivery order.
  std::vector<int> Played() const {
    std::vector<int> ids;
    for (const Chunk& c : chunks) {
      if (c.kind == PlayoutKind::kVoice) ids.push_back(c.last / 1000 - 1);
    }
    return ids;
  }
  std::vector<Chunk> chunks;
  std::vector<int32_t> samples;
  std::vector<PlayoutKind> kinds;
  std::vector<uint32_t> pauses;

 private:
  uint32_t& now_;
};

std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, uint8_t pt, size_t bytes,
                         uint8_t fill) {
  std::vector<uint8_t> d(12 + bytes, fill);
  WriteRtpHeader(std::span<uint8_t, 12>(d.data(), 12), pt, false, seq, ts, ssrc);
  return d;
}

struct Arrival {
  uint32_t at;  // ms after the loop started
  std::vector<uint8_t> datagram;
  bool restartBefore = false;
};

constexpr uint32_t kStart = 4000000000u;  // the tick count wraps during the run
constexpr uint32_t kFirst = 500;          // first packet, ms after start
constexpr uint32_t kSsrc = 0x11223344;

// Packet i of a 20 ms µ-law stream: sequence 65500 + i (wraps), timestamp
// 160 i, arriving 20 ms apart; its payload names it.
Arrival Voice(int i, uint32_t ssrc = kSsrc, uint16_t seqBase = 65500, uint32_t tsBase = 7) {
  return {kFirst + 20u * static_cast<uint32_t>(i),
          Rtp(static_cast<uint16_t>(seqBase + i), tsBase + 160u * static_cast<uint32_t>(i), ssrc,
              0, 160, static_cast<uint8_t>(i))};
}

std::vector<Arrival> Stream(int count) {
  std::vector<Arrival> a;
  for (int i = 0; i < count; ++i) a.push_back(Voice(i));
  return a;
}

// Runs the receive loop as the thread does, on a manual tick count.
class Harness {
 public:
  Harness() : out(now), core(decoder, out) {}

  void Run(std::vector<Arrival> arrivals, uint32_t endAfterStart) {
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    core.Start(now, 42);
    uint32_t wait = RtpPlayout::kFirstWaitMs;
    size_t k = 0;
    for (int guard = 0; guard < 200000; ++guard) {
      uint32_t elapsed = now - kStart;
      if (k < arrivals.size() && arrivals[k].at <= elapsed + wait) {
        now = kStart + std::max(elapsed, arrivals[k].at);
        if (arrivals[k].restartBefore) core.Restart(now);
        if (played) leadAtEntry.push_back(core.Lead(now));
        arrivalLead.push_back(core.Lead(now));
        core.Accept(arrivals[k].datagram, now);
        ++k;
      } else {
        if (elapsed + wait > endAfterStart) break;
        now += wait;
        if (played) leadAtEntry.push_back(core.Lead(now));
      }
      wait = core.Play(now, types);
      waits.push_back(wait);
      played = out.Count(PlayoutKind::kVoice) > 0;
    }
  }

  uint32_t now = kStart;
  FakeDecoder decoder;
  Recorder out;
  RtpPlayout core;
  ReceivePayloadTypes types{13, 96};
  bool played = false;
  std::vector<int32_t> leadAtEntry;  // at every loop pass after the first voice
  std::vector<int32_t> arrivalLead;
  std::vector<uint32_t> waits;
};

std::vector<int> Range(int from, int to, std::vector<int> except = {}) {
  std::vector<int> r;
  for (int i = from; i < to; ++i) {
    if (std::find(except.begin(), except.end(), i) == except.end()) r.push_back(i);
  }
  return r;
}

// Samples of `kind` delivered after the voice chunk of packet `id`, up to
// the next voice chunk.
size_t FillAfter(const Recorder& out, int id, PlayoutKind kind) {
  size_t n = 0;
  bool in = false;
  for (const Chunk& c : out.chunks) {
    if (c.kind == PlayoutKind::kVoice) {
      if (in) break;
      in = c.last / 1000 - 1 == id;
    } else if (in && c.kind == kind) {
      n += c.count;
    }
  }
  return n;
}

struct Scenario {
  const char* name;
  std::function<std::vector<Arrival>()> arrivals;
  uint32_t end;  // ms after start
  std::vector<int> played;
  std::function<void(const Harness&)> check;
};

class Playout : public ::testing::TestWithParam<Scenario> {};

TEST_P(Playout, PlaysInOrderAndConcealsOnlyWhatIsMissing) {
  const Scenario& s = GetParam();
  Harness h;
  h.Run(s.arrivals(), s.end);
  EXPECT_EQ(h.out.Played(), s.played);
  EXPECT_EQ(h.out.Count(PlayoutKind::kVoice), 160 * s.played.size());
  EXPECT_EQ(h.decoder.resets, 1);
  // Once voice flows the output never runs dry, and the lead stays bounded.
  ASSERT_FALSE(h.leadAtEntry.empty());
  EXPECT_GE(*std::min_element(h.leadAtEntry.begin(), h.leadAtEntry.end()), 10);
  EXPECT_LE(*std::max_element(h.leadAtEntry.begin(), h.leadAtEntry.end()), 150);
  if (s.check) s.check(h);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Playout,
    ::testing::Values(
        // Without jitter every packet is played the moment it arrives, with
        // 50 ms of earlier audio still queued (70 ms after it is delivered).
        Scenario{"InOrder", [] { return Stream(50); }, kFirst + 980, Range(0, 50),
                 [](const Harness& h) {
                   std::vector<uint32_t> voiceAt;
                   for (const Chunk& c : h.out.chunks) {
                     if (c.kind == PlayoutKind::kVoice) voiceAt.push_back(c.at - kStart);
                   }
                   for (size_t i = 0; i < voiceAt.size(); ++i) EXPECT_EQ(voiceAt[i], kFirst + 20 * i);
                   for (size_t i = 1; i < h.arrivalLead.size(); ++i) EXPECT_EQ(h.arrivalLead[i], 50);
                   EXPECT_EQ(h.core.Lead(h.now), 70);
                   // Start-up: 50 ms of noise before the first packet, so
                   // that it lands at the 70 ms lead; nothing after.
                   EXPECT_EQ(h.out.Count(PlayoutKind::kComfortNoise), 400u);
                   EXPECT_EQ(h.out.Count(PlayoutKind::kConcealment), 0u);
                   EXPECT_EQ(h.out.pauses.size(), 0u);
                 }},
        // A steady stream whose packets come up to 9 ms late: every packet
        // plays once, in order, and nothing is added after the start-up.
        Scenario{"SteadyWithJitter",
                 [] {
                   auto a = Stream(150);
                   for (size_t i = 0; i < a.size(); ++i) a[i].at += static_cast<uint32_t>(i * 7 % 10);
                   return a;
                 },
                 kFirst + 2990, Range(0, 150),
                 [](const Harness& h) {
                   EXPECT_EQ(h.out.Count(PlayoutKind::kComfortNoise), 400u);
                   EXPECT_EQ(h.out.Count(PlayoutKind::kConcealment), 0u);
                   EXPECT_EQ(h.out.pauses.size(), 0u);
                 }},
        Scenario{"ReorderedEarly",
                 [] {
                   auto a = Stream(40);
                   a[21].at = a[20].at - 10;  // 21 overtakes 20, early
                   return a;
                 },
                 kFirst + 780, Range(0, 40),
                 [](const Harness& h) { EXPECT_EQ(h.out.Count(PlayoutKind::kConcealment), 0u); }},
        Scenario{"ReorderedBurst",
                 [] {
                   auto a = Stream(40);
                   // 20 and 21 held up, 23 and 24 early: all arrive together,
                   // shortly after the output was topped up.
                   uint32_t at = a[20].at + 45;
                   for (int i : {23, 21, 20, 24, 22}) a[i].at = at;
                   std::stable_sort(a.begin(), a.end(), [](const Arrival& x, const Arrival& y) {
                     return x.at < y.at;
                   });
                   return a;
                 },
                 kFirst + 780, Range(0, 40),
                 [](const Harness& h) { EXPECT_GT(FillAfter(h.out, 19, PlayoutKind::kConcealment), 0u); }},
        Scenario{"Duplicated",
                 [] {
                   auto a = Stream(40);
                   auto copies = a;
                   copies.push_back(Voice(10));
                   copies.back().at = a[15].at;  // a late copy, long after 10 played
                   a.insert(a.end(), copies.begin(), copies.end());
                   return a;
                 },
                 kFirst + 780, Range(0, 40),
                 [](const Harness& h) { EXPECT_EQ(h.out.Count(PlayoutKind::kConcealment), 0u); }},
        Scenario{"SingleLoss",
                 [] {
                   auto a = Stream(40);
                   a.erase(a.begin() + 20);
                   return a;
                 },
                 kFirst + 780, Range(0, 40, {20}),
                 [](const Harness& h) {
                   // The missing 20 ms are concealed before 21 plays.
                   EXPECT_GE(FillAfter(h.out, 19, PlayoutKind::kConcealment), 160u);
                   EXPECT_EQ(FillAfter(h.out, 19, PlayoutKind::kComfortNoise), 0u);
                 }},
        // A packet overtaken at its due time is not waited for (less than
        // 55 ms are queued) and is dropped as late when it comes.
        Scenario{"SwappedAtDueTime",
                 [] {
                   auto a = Stream(40);
                   std::swap(a[20].at, a[21].at);
                   return a;
                 },
                 kFirst + 780, Range(0, 40, {20}),
                 [](const Harness& h) { EXPECT_GE(FillAfter(h.out, 19, PlayoutKind::kConcealment), 160u); }},
        Scenario{"BurstLoss",
                 [] {
                   auto a = Stream(40);
                   a.erase(a.begin() + 20, a.begin() + 25);
                   return a;
                 },
                 kFirst + 780, Range(0, 40, {20, 21, 22, 23, 24}),
                 [](const Harness& h) {
                   EXPECT_GE(FillAfter(h.out, 19, PlayoutKind::kConcealment), 5u * 160);
                 }},
        Scenario{"NewSsrcEarlyTakesOver",
                 [] {
                   auto a = Stream(10);
                   for (int i = 10; i < 30; ++i) a.push_back(Voice(i, 0x55667788, 100, 90000));
                   return a;
                 },
                 kFirst + 600, Range(0, 30), nullptr},
        Scenario{"NewSsrcLateIgnoredUntilRestart",
                 [] {
                   auto a = Stream(260);  // 5.7 s of the first source
                   for (int i = 260; i < 270; ++i) a.push_back(Voice(i, 0x55667788, 100, 90000));
                   for (int i = 270; i < 280; ++i) a.push_back(Voice(i, 0x55667788, 100, 90000));
                   a[270].restartBefore = true;
                   return a;
                 },
                 kFirst + 5580, [] {
                   std::vector<int> ids;
                   for (int i : Range(0, 260)) ids.push_back(i % 256);
                   for (int i : Range(270, 280)) ids.push_back(i % 256);
                   return ids;
                 }(),
                 nullptr},
        Scenario{"TimestampJump",
                 [] {
                   auto a = Stream(40);
                   for (int i = 20; i < 40; ++i) a[i] = Voice(i, kSsrc, 65500, 7 + 8000);
                   return a;
                 },
                 kFirst + 780, Range(0, 40),
                 [](const Harness& h) {
                   // The jump would be filled with noise, but with 50 ms
                   // queued the next packet already lands at the 70 ms
                   // lead: nothing is added and the lead stays put.
                   EXPECT_EQ(FillAfter(h.out, 19, PlayoutKind::kComfortNoise), 0u);
                   EXPECT_EQ(h.out.pauses.size(), 0u);
                   EXPECT_FALSE(h.core.silence());
                   for (size_t i = 1; i < h.arrivalLead.size(); ++i) EXPECT_EQ(h.arrivalLead[i], 50);
                 }},
        Scenario{"ComfortNoiseThenSilence",
                 [] {
                   auto a = Stream(20);
                   a.push_back({kFirst + 400, Rtp(static_cast<uint16_t>(65520), 7 + 3200, kSsrc, 13, 1, 63)});
                   return a;
                 },
                 kFirst + 1400, Range(0, 20),
                 [](const Harness& h) {
                   EXPECT_TRUE(h.core.silence());
                   EXPECT_EQ(FillAfter(h.out, 19, PlayoutKind::kConcealment), 0u);
                   EXPECT_GT(FillAfter(h.out, 19, PlayoutKind::kComfortNoise), 7000u);
                   auto tail = std::vector<int32_t>(h.leadAtEntry.end() - 20, h.leadAtEntry.end());
                   // Noise is topped up to 70 ms when the lead has run down to 15.
                   for (int32_t lead : tail) {
                     EXPECT_GE(lead, 15);
                     EXPECT_LE(lead, 70);
                   }
                 }},
        Scenario{"StopWithoutComfortNoise", [] { return Stream(20); }, kFirst + 1400, Range(0, 20),
                 [](const Harness& h) {
                   // 1875 concealed samples fading out, then silence.
                   size_t voiceEnd = 0;
                   for (size_t i = 0; i < h.out.kinds.size(); ++i) {
                     if (h.out.kinds[i] == PlayoutKind::kVoice) voiceEnd = i + 1;
                   }
                   ASSERT_GT(h.out.samples.size(), voiceEnd + 3000);
                   EXPECT_NE(h.out.samples[voiceEnd + 100], 0);
                   EXPECT_EQ(h.out.samples[voiceEnd + 1875], 0);
                   for (size_t i = voiceEnd + 1875; i < h.out.samples.size(); ++i) {
                     ASSERT_EQ(h.out.samples[i], 0) << i - voiceEnd;
                   }
                   auto tail = std::vector<int32_t>(h.leadAtEntry.end() - 20, h.leadAtEntry.end());
                   // Concealment is topped up to 70 ms when the lead is down to 40.
                   for (int32_t lead : tail) {
                     EXPECT_GE(lead, 40);
                     EXPECT_LE(lead, 70);
                   }
                 }},
        Scenario{"TelephoneEventsIgnored",
                 [] {
                   auto a = Stream(10);
                   for (int i = 10; i < 20; ++i) {
                     a.push_back({kFirst + 20u * i,
                                  Rtp(static_cast<uint16_t>(65500 + i), 7 + 1600, kSsrc, 101, 4, 1)});
                   }
                   for (int i = 20; i < 30; ++i) a.push_back(Voice(i));
                   return a;
                 },
                 kFirst + 600, Range(0, 30, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}),
                 [](const Harness& h) {
                   EXPECT_EQ(h.decoder.calls, 20);
                   EXPECT_EQ(h.decoder.bytes, 20u * 160);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvano

namespace telvano {
namespace {

struct DecodeCase {
  const char* name;
  uint8_t pt;
  size_t bytes;
  size_t voiceSamples;
  int decoderCalls;
};

class PlayoutDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PlayoutDecode, FramesEachCodec) {
  const DecodeCase& c = GetParam();
  uint32_t now = 1000;
  FakeDecoder decoder;
  Recorder out(now);
  RtpPlayout core(decoder, out);
  core.Start(now, 1);
  ASSERT_EQ(core.Accept(Rtp(1, 0, 9, c.pt, c.bytes, 5), now), JitterBuffer::AcceptResult::kAccepted);
  core.Play(now, {98, 97});
  EXPECT_EQ(out.Count(PlayoutKind::kVoice), c.voiceSamples);
  EXPECT_EQ(decoder.calls, c.decoderCalls);
  EXPECT_EQ(core.silence(), c.voiceSamples == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, PlayoutDecode,
    ::testing::Values(DecodeCase{"GsmTwoFrames", 3, 66, 320, 2},
                      DecodeCase{"GsmPartialFrameDropped", 3, 40, 160, 1},
                      DecodeCase{"GsmShortIgnored", 3, 32, 0, 0},
                      DecodeCase{"Alaw", 8, 240, 240, 1},
                      DecodeCase{"G726Chunks", 97, 200, 400, 2},
                      DecodeCase{"NegotiatedCn", 98, 1, 0, 0},
                      DecodeCase{"UnknownType", 18, 20, 0, 0},
                      DecodeCase{"EmptyUlaw", 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JitterBuffer, DropsBadDatagramsAndReportsFullSlots) {
  JitterBuffer jb;
  jb.Reset(0);
  std::vector<uint8_t> shortOne(11, 0x80);
  EXPECT_EQ(jb.Accept(shortOne, 0), JitterBuffer::AcceptResult::kDropped);
  auto v1 = Rtp(100, 0, 9, 0, 4, 0);
  v1[0] = 0x40;
  EXPECT_EQ(jb.Accept(v1, 0), JitterBuffer::AcceptResult::kDropped);
  EXPECT_FALSE(jb.locked());

  // 64 packets not yet played fill every slot.
  for (uint16_t seq = 101; seq < 165; ++seq) {
    ASSERT_EQ(jb.Accept(Rtp(seq, 0, 9, 0, 4, 0), 0), JitterBuffer::AcceptResult::kAccepted);
  }
  EXPECT_FALSE(jb.HasFreeSlot());
  EXPECT_EQ(jb.Accept(Rtp(165, 0, 9, 0, 4, 0), 0), JitterBuffer::AcceptResult::kNoSlot);
  EXPECT_EQ(jb.Next()->header.seq, 101);
  EXPECT_EQ(jb.Take().header.seq, 101);
  EXPECT_EQ(jb.expectedSeq(), 102);
  EXPECT_TRUE(jb.HasFreeSlot());

  // Over-long datagrams are cut to what a slot keeps.
  JitterBuffer big;
  big.Reset(0);
  big.Accept(Rtp(1, 0, 9, 0, 3000, 0), 0);
  EXPECT_EQ(big.Next()->length, JitterBuffer::kMaxDatagram);
}

}  // namespace
}  // namespace telvano
