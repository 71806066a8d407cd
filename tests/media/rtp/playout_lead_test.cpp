// The playout lead after a burst of jitter, checked on a signal: a
// speech-like stream of tone segments and silences, sent as 20 ms µ-law
// packets and decoded by the real codec. A burst of late packets in one
// tone segment grows the lead; the silence that follows must bring it back
// to its target, while every tone segment reaches the output whole, in
// phase and at its level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/codec/g711.h"
#include "media/rtp/rtp_codecs.h"
#include "media/rtp/rtp_packet.h"
#include "media/rtp/rtp_playout.h"

namespace telvano {
namespace {

constexpr int kRate = 8000;
constexpr int kPacket = 160;
constexpr int kToneMs = 400;
constexpr int kSilenceMs = 600;
constexpr int kCycles = 6;
constexpr int kPacketsPerCycle = (kToneMs + kSilenceMs) / 20;
constexpr int kTonePackets = kToneMs / 20;
constexpr uint32_t kStart = 4000000000u;  // the tick count wraps during the run
constexpr uint32_t kFirst = 500;
constexpr uint32_t kSsrc = 0x0badcafe;
// The burst: these packets of the second tone segment are held back and
// arrive together with the one after them (up to 200 ms late).
constexpr int kBurstFrom = kPacketsPerCycle + 5;
constexpr int kBurstTo = kPacketsPerCycle + 15;

bool IsTonePacket(int i) { return i % kPacketsPerCycle < kTonePackets; }

// Tone segments of 437 Hz at a third of full scale, with the phase of one
// continuous oscillator (so that each segment's samples are unique).
std::vector<int32_t> Signal() {
  std::vector<int32_t> s(static_cast<size_t>(kCycles * kPacketsPerCycle * kPacket), 0);
  for (size_t n = 0; n < s.size(); ++n) {
    if (IsTonePacket(static_cast<int>(n / kPacket))) {
      s[n] = static_cast<int32_t>(0x7fff0 / 3.0 * std::sin(2 * M_PI * 437.0 * static_cast<double>(n) / kRate));
    }
  }
  return s;
}

struct Arrival {
  uint32_t at;
  int index;
  std::vector<uint8_t> datagram;
};

// How the far end sends its silences.
enum class Sender { kSilenceAsVoice, kComfortNoise };

std::vector<Arrival> Packets(const std::vector<uint8_t>& ulaw, Sender sender) {
  std::vector<Arrival> out;
  const int count = static_cast<int>(ulaw.size()) / kPacket;
  uint16_t seq = 1000;
  for (int i = 0; i < count; ++i) {
    const bool tone = IsTonePacket(i);
    const bool silenceStart = !tone && IsTonePacket(i - 1);
    uint32_t at = kFirst + 20u * static_cast<uint32_t>(i);
    if (i >= kBurstFrom && i < kBurstTo) at = kFirst + 20u * kBurstTo;
    std::vector<uint8_t> d;
    if (tone || sender == Sender::kSilenceAsVoice) {
      d.assign(12 + kPacket, 0);
      std::copy_n(ulaw.begin() + i * kPacket, kPacket, d.begin() + 12);
      WriteRtpHeader(std::span<uint8_t, 12>(d.data(), 12), kPayloadPcmu, false, seq++,
                     static_cast<uint32_t>(i * kPacket), kSsrc);
    } else if (silenceStart) {
      d.assign(13, 63);
      WriteRtpHeader(std::span<uint8_t, 12>(d.data(), 12), kPayloadCn, false, seq++,
                     static_cast<uint32_t>(i * kPacket), kSsrc);
    } else {
      continue;  // nothing is sent during comfort noise
    }
    out.push_back({at, i, std::move(d)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  return out;
}

class Output : public PlayoutOutput {
 public:
  explicit Output(uint32_t& now) : now_(now) {}
  void Deliver(const int32_t* s, size_t n, PlayoutKind) override { samples.insert(samples.end(), s, s + n); }
  uint32_t Pause(uint32_t ms) override { return now_ += ms; }
  std::vector<int32_t> samples;

 private:
  uint32_t& now_;
};

struct LeadRun {
  uint32_t now = kStart;
  CodecPayloadDecoder decoder;
  Output out{now};
  RtpPlayout core{decoder, out};
  std::vector<int32_t> leadAtArrival;  // by packet index; -1000 when not sent

  void Drive(const std::vector<Arrival>& arrivals, int packets) {
    leadAtArrival.assign(static_cast<size_t>(packets), -1000);
    const uint32_t end = kFirst + 20u * static_cast<uint32_t>(packets) + 200;
    core.Start(now, 7);
    uint32_t wait = RtpPlayout::kFirstWaitMs;
    size_t k = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      const uint32_t elapsed = now - kStart;
      if (k < arrivals.size() && arrivals[k].at <= elapsed + wait) {
        now = kStart + std::max(elapsed, arrivals[k].at);
        leadAtArrival[static_cast<size_t>(arrivals[k].index)] = core.Lead(now);
        core.Accept(arrivals[k].datagram, now);
        ++k;
      } else {
        if (elapsed + wait > end) break;
        now += wait;
      }
      wait = core.Play(now, {kPayloadCn, kDefaultG726Payload});
    }
  }
};

struct LeadCase {
  const char* name;
  Sender sender;
};

class PlayoutLead : public ::testing::TestWithParam<LeadCase> {};

TEST_P(PlayoutLead, ComesBackAfterJitterBurstWithoutTouchingTheTone) {
  const std::vector<int32_t> signal = Signal();
  std::vector<uint8_t> ulaw(signal.size());
  UlawEncode(signal.data(), signal.size(), ulaw.data());
  std::vector<int32_t> heard(signal.size());  // what the codec makes of it
  UlawDecode(ulaw.data(), ulaw.size(), heard.data());
  const int packets = static_cast<int>(signal.size()) / kPacket;

  LeadRun run;
  run.Drive(Packets(ulaw, GetParam().sender), packets);
  const std::vector<int32_t>& out = run.out.samples;

  // Every tone segment is in the output as one unbroken run of exactly the
  // decoded samples (phase and level kept, nothing left out); the burst
  // segment in two runs, split where the late packets were concealed.
  auto contains = [&](int fromPacket, int toPacket) {
    auto first = heard.begin() + fromPacket * kPacket;
    auto last = heard.begin() + toPacket * kPacket;
    return std::search(out.begin(), out.end(), first, last) != out.end();
  };
  for (int c = 0; c < kCycles; ++c) {
    const int from = c * kPacketsPerCycle;
    const int to = from + kTonePackets;
    if (kBurstFrom >= from && kBurstFrom < to) {
      EXPECT_TRUE(contains(from, kBurstFrom)) << "segment " << c << " before the burst";
      EXPECT_TRUE(contains(kBurstFrom, to)) << "segment " << c << " from the burst on";
    } else {
      EXPECT_TRUE(contains(from, to)) << "segment " << c;
    }
  }

  // Before the burst the lead is the steady one; the burst adds its 200 ms;
  // once the silence after it has passed it is back within the slack of the
  // target and stays there, without running dry.
  auto lead = [&](int i) { return run.leadAtArrival[static_cast<size_t>(i)]; };
  EXPECT_GT(run.core.trimmedSamples(), 0u);
  EXPECT_LE(lead(kPacketsPerCycle + 2), RtpPlayout::kLeadTargetMs);
  EXPECT_GE(lead(kBurstTo + 1), 200);
  for (int c = 2; c < kCycles; ++c) {
    for (int i = c * kPacketsPerCycle + 1; i < c * kPacketsPerCycle + kTonePackets; ++i) {
      EXPECT_LE(lead(i), RtpPlayout::kLeadTargetMs + RtpPlayout::kLeadSlackMs) << "packet " << i;
      EXPECT_GE(lead(i), 20) << "packet " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Senders, PlayoutLead,
                         ::testing::Values(LeadCase{"SilenceSentAsVoice", Sender::kSilenceAsVoice},
                                           LeadCase{"ComfortNoise", Sender::kComfortNoise}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvano
