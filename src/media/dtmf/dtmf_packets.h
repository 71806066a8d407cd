#pragma once
// What one key sends and when, without sockets or threads.
//
// A key becomes a DtmfKeyPlan: RTP packets (header included) each with its
// offset from the start of the key, and the time the key takes in all
// (packets plus the pause after them). DtmfKeySchedule walks a plan against
// `now` and hands out the packets that are due. The sender thread waits
// until NextDueMs, sends what TakeDue returns, and moves on to the next key
// once Finished.
//
// Telephone events (RFC 2833): start packet (marker, duration 0) at 0 ms,
// an update (duration 800) at 35 and again, unchanged, at 70 ms, the end
// packet (end bit, duration 1600) at 100, 135 and 170 ms; 200 ms in all.
// Three sequence numbers, one timestamp (the stream's at the start).
//
// In-band: the 1280-sample burst as eight voice packets of 160 samples,
// encoded with a fresh encoder state, all at offset 0; 200 ms of pause.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace telvano {

inline constexpr std::string_view kDtmfEventKeys = "0123456789*#ABCD!";
inline constexpr uint8_t kNoEventPayload = 255;

// The event number of a key (0-16), or -1 when the key has none.
int DtmfEventCode(char key);

// Where the outgoing stream stands when the key starts.
struct RtpStreamPosition {
  uint16_t seq = 0;   // next sequence number
  uint32_t ts = 0;    // current timestamp
  uint32_t ssrc = 0;
};

struct DtmfPacket {
  int64_t offsetMs = 0;  // from the start of the key
  std::vector<uint8_t> bytes;  // 12-byte RTP header + payload
};

struct DtmfKeyPlan {
  std::vector<DtmfPacket> packets;  // in sending order
  int64_t durationMs = 0;           // until the next key may start
  uint16_t seqAfter = 0;            // the stream's next sequence number afterwards
};

// Encodes voice frames for the in-band path with the call's codec.
class DtmfFrameEncoder {
 public:
  static constexpr size_t kMaxPayload = 160;
  virtual ~DtmfFrameEncoder() = default;
  // A fresh encoder state; called once per key before its first frame.
  virtual void Reset() = 0;
  // Encodes 160 samples into at most kMaxPayload bytes; 0 = this codec
  // sends nothing.
  virtual size_t Encode(const int32_t* samples, uint8_t* payload) = 0;
};

DtmfKeyPlan PlanEventKey(char key, uint8_t eventPt, const RtpStreamPosition& stream);
DtmfKeyPlan PlanInbandKey(char key, uint8_t codecPt, const RtpStreamPosition& stream, DtmfFrameEncoder& encoder);
// eventPt == kNoEventPayload selects the in-band path.
DtmfKeyPlan PlanKey(char key, uint8_t eventPt, uint8_t codecPt, const RtpStreamPosition& stream,
                    DtmfFrameEncoder& encoder);

class DtmfKeySchedule {
 public:
  DtmfKeySchedule(DtmfKeyPlan plan, int64_t startMs) : plan_(std::move(plan)), startMs_(startMs) {}

  // Packets due at `nowMs` that were not handed out yet, in order.
  std::vector<DtmfPacket> TakeDue(int64_t nowMs);
  // When the next packet is due, or the end of the key when none is left.
  int64_t NextDueMs() const;
  bool Finished(int64_t nowMs) const { return next_ == plan_.packets.size() && nowMs >= EndMs(); }
  int64_t EndMs() const { return startMs_ + plan_.durationMs; }
  const DtmfKeyPlan& plan() const { return plan_; }

 private:
  DtmfKeyPlan plan_;
  int64_t startMs_;
  size_t next_ = 0;
};

}  // namespace telvano
