/*
 * Converts RTP headers to and from bytes with shifts, so host byte order and alignment do not
 * matter. Finding the payload starts from the parsed header, then moves a start offset forward
 * over CSRCs and extension and an end offset back over padding.
 */
#include "media/rtp/rtp_packet.h"

#include <algorithm>

namespace telvano {
namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::optional<RtpHeader> ParseRtpHeader(std::span<const uint8_t> d) {
  if (d.size() < kRtpHeaderSize || (d[0] & 0xC0) != 0x80) return std::nullopt;
  RtpHeader h;
  h.padding = (d[0] & 0x20) != 0;
  h.extension = (d[0] & 0x10) != 0;
  h.csrcCount = d[0] & 0x0F;
  h.marker = (d[1] & 0x80) != 0;
  h.payloadType = d[1] & 0x7F;
  h.seq = Get16(&d[2]);
  h.timestamp = Get32(&d[4]);
  h.ssrc = Get32(&d[8]);
  return h;
}

void WriteRtpHeader(std::span<uint8_t, kRtpHeaderSize> out, uint8_t payloadType, bool marker,
                    uint16_t seq, uint32_t timestamp, uint32_t ssrc) {
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>((payloadType & 0x7F) | (marker ? 0x80 : 0));
  Put16(&out[2], seq);
  Put32(&out[4], timestamp);
  Put32(&out[8], ssrc);
}

std::span<const uint8_t> RtpPayload(std::span<const uint8_t> d) {
  std::optional<RtpHeader> h = ParseRtpHeader(d);
  if (!h) return {};
  size_t start = std::min(d.size(), kRtpHeaderSize + 4u * h->csrcCount);
  if (h->extension) {
    // `start` never exceeds the size, so this subtraction cannot wrap.
    if (d.size() - start < 4) return {};
    size_t words = Get16(&d[start + 2]);
    // The length counts 32-bit words after the 4-byte extension header: 2 words at offset 12 move
    // `start` to 24.
    start = std::min(d.size(), start + 4 + 4 * words);
  }
  size_t end = d.size();
  // A count above the bytes left, say 200 with 50 remaining, empties the payload.
  if (h->padding && end > start) end -= std::min<size_t>(d[end - 1], end - start);
  return d.subspan(start, end - start);
}

}  // namespace telvano
