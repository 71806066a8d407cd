#pragma once
// The 12-byte RTP header (network byte order on the wire) and the payload
// it frames. We send version 2 without padding, extension or CSRCs; on
// receive all three are honoured when finding the payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace telvano {

inline constexpr size_t kRtpHeaderSize = 12;

struct RtpHeader {
  bool padding = false;
  bool extension = false;
  uint8_t csrcCount = 0;
  bool marker = false;
  uint8_t payloadType = 0;  // 7 bits
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

// The header of a datagram; none when it is shorter than 12 bytes or not
// version 2.
std::optional<RtpHeader> ParseRtpHeader(std::span<const uint8_t> datagram);

// Writes a version 2 header without padding, extension or CSRCs (byte 0 is
// 0x80) into the first 12 bytes of `out`.
void WriteRtpHeader(std::span<uint8_t, kRtpHeaderSize> out, uint8_t payloadType, bool marker,
                    uint16_t seq, uint32_t timestamp, uint32_t ssrc);

// The payload of a version 2 datagram: after the header and the CSRCs,
// after the extension when the X bit is set, without the padding the last
// byte counts when the P bit is set. Each step stops at the end of the
// datagram, so a lying header gives a short or empty payload, never a read
// outside it.
std::span<const uint8_t> RtpPayload(std::span<const uint8_t> datagram);

}  // namespace telvano
