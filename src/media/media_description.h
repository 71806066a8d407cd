#pragma once
// The negotiated audio parameters of one call: what this side announces
// (its private and public RTP address) and what was agreed with the peer
// (where to send, which payload types, the peer's direction flags).
//
// The RTP session owns one and reads it when it applies a negotiation; the
// session-description code in sip/sdp fills it. It lives here, below both,
// so that media/ never depends on sip/.

#include <atomic>
#include <cstdint>
#include <string>

namespace telvano {

// Payload type value meaning "none" / "not agreed".
inline constexpr uint8_t kNoPayloadType = 255;
// Payload type assumed for G726-32 when the peer maps it to no number.
inline constexpr uint8_t kDefaultG726Payload = 2;

struct MediaDescription {
  uint32_t sessionId = 0;  // first number of the o= line
  uint32_t version = 0;    // second number; advanced by every prepare and build

  std::string publicAddress;  // public address of the RTP socket
  uint16_t publicPort = 0;
  std::string privateAddress;  // local address of the RTP socket
  uint16_t privatePort = 0;

  std::string remoteAddress;  // where to send RTP
  uint16_t remotePort = 0;
  // The peer asked to send first ("direction" "active") or its media address
  // is this side's public address: take the destination from the source of
  // the peer's packets.
  bool peerActive = false;
  // The peer holds this side ("sendonly"): send nothing.
  bool peerSendOnly = false;

  uint8_t payload = kNoPayloadType;       // selected voice payload type
  uint8_t cnPayload = kNoPayloadType;     // comfort noise
  uint8_t eventPayload = kNoPayloadType;  // telephone-event
  uint8_t g726Payload = kDefaultG726Payload;
};

// The local half of a description: copied in by every prepare from the RTP
// session's current socket addresses.
struct LocalMediaAddress {
  std::string privateAddress;
  uint16_t privatePort = 0;
  std::string publicAddress;
  uint16_t publicPort = 0;
};

// Source of session ids: one per process, created by main and handed to the
// RTP sessions and the OPTIONS answerer. Starts at 0; thread-safe.
class SessionIdCounter {
 public:
  uint32_t Take() { return next_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> next_{0};
};

// A description for a newly made media engine: session id and version both
// take the counter's next value.
inline MediaDescription NewMediaDescription(SessionIdCounter& counter) {
  MediaDescription d;
  d.sessionId = counter.Take();
  d.version = d.sessionId;
  return d;
}

}  // namespace telvano
