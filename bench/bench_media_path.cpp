// CPU cost of one call's media path per 20 ms packet and codec: encode a
// frame, packetise it, put it through the jitter buffer and playout, decode
// it. A call sends and receives 50 packets per second, so the share of one
// core is ns per packet x 5e-6 %.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "media/rtp/rtp_codecs.h"
#include "media/rtp/rtp_packet.h"
#include "media/rtp/rtp_playout.h"

namespace telvano {
namespace {

class NullOutput final : public PlayoutOutput {
 public:
  void Deliver(const int32_t* samples, size_t count, PlayoutKind) override {
    benchmark::DoNotOptimize(samples[count - 1]);
    delivered += count;
  }
  uint32_t Pause(uint32_t ms) override {
    now += ms;
    return now;
  }
  uint32_t now = 0;
  size_t delivered = 0;
};

void MediaPath(benchmark::State& state, uint8_t pt) {
  // One second of speech-like signal: two tones with a slow envelope.
  std::vector<int32_t> audio(8000);
  for (size_t i = 0; i < audio.size(); ++i) {
    const double t = double(i) / 8000;
    audio[i] = static_cast<int32_t>(0x7fff0 / 5.0 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)) *
                                    (std::sin(2 * std::numbers::pi * 440 * t) + 0.5 * std::sin(2 * std::numbers::pi * 1230 * t)) / 1.5);
  }
  VoiceEncoder encoder;
  encoder.Reset();
  CodecPayloadDecoder decoder;
  NullOutput output;
  auto playout = std::make_unique<RtpPlayout>(decoder, output);
  const ReceivePayloadTypes types{13, 96};
  playout->Start(0, 1);
  std::array<uint8_t, kRtpHeaderSize + kRtpMaxVoicePayload> packet{};
  uint16_t seq = 1;
  uint32_t ts = 0;
  size_t frame = 0;
  for (auto _ : state) {
    const size_t n = encoder.Encode(pt, 96, audio.data() + frame * kRtpFrameSamples, packet.data() + kRtpHeaderSize);
    WriteRtpHeader(std::span<uint8_t, kRtpHeaderSize>(packet.data(), kRtpHeaderSize), pt, seq == 1, seq, ts, 0x1234);
    playout->Accept(std::span<const uint8_t>(packet.data(), kRtpHeaderSize + n), output.now);
    playout->Play(output.now, types);
    output.now += 20;
    ++seq;
    ts += 160;
    frame = (frame + 1) % 50;
  }
  state.SetItemsProcessed(state.iterations());
  if (output.delivered < static_cast<size_t>(state.iterations()) * 100) state.SkipWithError("the playout delivered too little");
}

void BM_MediaPath_PCMU(benchmark::State& s) { MediaPath(s, 0); }
void BM_MediaPath_PCMA(benchmark::State& s) { MediaPath(s, 8); }
void BM_MediaPath_GSM(benchmark::State& s) { MediaPath(s, 3); }
void BM_MediaPath_G726_32(benchmark::State& s) { MediaPath(s, 96); }
BENCHMARK(BM_MediaPath_PCMU);
BENCHMARK(BM_MediaPath_PCMA);
BENCHMARK(BM_MediaPath_GSM);
BENCHMARK(BM_MediaPath_G726_32);

}  // namespace
}  // namespace telvano

BENCHMARK_MAIN();
