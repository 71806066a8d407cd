#include "media/dtmf/dtmf_packets.h"

#include <utility>

#include "media/dtmf/dtmf_tone.h"

namespace telvano {

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr int64_t kKeyMs = 200;
constexpr int kFrameSamples = 160;

void PutHeader(uint8_t* p, bool marker, uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc) {
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (pt & 0x7f));
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
}

DtmfPacket EventPacket(int64_t at, int code, uint8_t pt, bool marker, bool end, uint16_t duration, uint16_t seq,
                       const RtpStreamPosition& s) {
  DtmfPacket packet;
  packet.offsetMs = at;
  packet.bytes.resize(kHeaderBytes + 4);
  uint8_t* p = packet.bytes.data();
  PutHeader(p, marker, pt, seq, s.ts, s.ssrc);
  p[12] = static_cast<uint8_t>(code);
  p[13] = end ? 0x8A : 0x0A;  // volume 10, end bit in the end packets
  p[14] = static_cast<uint8_t>(duration >> 8);
  p[15] = static_cast<uint8_t>(duration);
  return packet;
}

}  // namespace

int DtmfEventCode(char key) {
  const size_t i = kDtmfEventKeys.find(key);
  return i == std::string_view::npos || key == '\0' ? -1 : static_cast<int>(i);
}

DtmfKeyPlan PlanEventKey(char key, uint8_t eventPt, const RtpStreamPosition& stream) {
  DtmfKeyPlan plan;
  plan.durationMs = kKeyMs;
  plan.seqAfter = stream.seq;
  const int code = DtmfEventCode(key);
  if (code < 0) return plan;  // nothing sent, the pause is kept
  const uint16_t s0 = stream.seq;
  const uint16_t s1 = static_cast<uint16_t>(s0 + 1);
  const uint16_t s2 = static_cast<uint16_t>(s0 + 2);
  plan.packets.push_back(EventPacket(0, code, eventPt, true, false, 0, s0, stream));
  plan.packets.push_back(EventPacket(35, code, eventPt, false, false, 800, s1, stream));
  plan.packets.push_back(EventPacket(70, code, eventPt, false, false, 800, s1, stream));
  plan.packets.push_back(EventPacket(100, code, eventPt, false, true, 1600, s2, stream));
  plan.packets.push_back(EventPacket(135, code, eventPt, false, true, 1600, s2, stream));
  plan.packets.push_back(EventPacket(170, code, eventPt, false, true, 1600, s2, stream));
  plan.seqAfter = static_cast<uint16_t>(s0 + 3);
  return plan;
}

DtmfKeyPlan PlanInbandKey(char key, uint8_t codecPt, const RtpStreamPosition& stream, DtmfFrameEncoder& encoder) {
  DtmfKeyPlan plan;
  plan.durationMs = kKeyMs;
  std::array<int32_t, kDtmfBurstSamples> burst;
  DtmfBurst(key, burst.data());
  encoder.Reset();
  uint16_t seq = stream.seq;
  std::array<uint8_t, DtmfFrameEncoder::kMaxPayload> payload;
  for (size_t f = 0; f < kDtmfBurstSamples / kFrameSamples; ++f) {
    const size_t n = encoder.Encode(burst.data() + f * kFrameSamples, payload.data());
    if (n == 0 || n > payload.size()) continue;
    DtmfPacket packet;
    packet.bytes.resize(kHeaderBytes + n);
    PutHeader(packet.bytes.data(), plan.packets.empty(), codecPt, seq,
              stream.ts + static_cast<uint32_t>(f * kFrameSamples), stream.ssrc);
    std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n), packet.bytes.begin() + kHeaderBytes);
    plan.packets.push_back(std::move(packet));
    ++seq;
  }
  plan.seqAfter = seq;
  return plan;
}

DtmfKeyPlan PlanKey(char key, uint8_t eventPt, uint8_t codecPt, const RtpStreamPosition& stream,
                    DtmfFrameEncoder& encoder) {
  if (eventPt == kNoEventPayload) return PlanInbandKey(key, codecPt, stream, encoder);
  return PlanEventKey(key, eventPt, stream);
}

std::vector<DtmfPacket> DtmfKeySchedule::TakeDue(int64_t nowMs) {
  std::vector<DtmfPacket> due;
  while (next_ < plan_.packets.size() && startMs_ + plan_.packets[next_].offsetMs <= nowMs)
    due.push_back(plan_.packets[next_++]);
  return due;
}

int64_t DtmfKeySchedule::NextDueMs() const {
  if (next_ < plan_.packets.size()) return startMs_ + plan_.packets[next_].offsetMs;
  return EndMs();
}

}  // namespace telvano
