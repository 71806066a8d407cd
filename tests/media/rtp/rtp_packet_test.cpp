#include "media/rtp/rtp_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvano {
namespace {

TEST(RtpPacket, HeaderRoundTripInNetworkOrder) {
  std::vector<uint8_t> d(14, 0xEE);
  WriteRtpHeader(std::span<uint8_t, 12>(d.data(), 12), 101, true, 0xABCD, 0x01020304, 0xDEADBEEF);
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 12),
            (std::vector<uint8_t>{0x80, 0xE5, 0xAB, 0xCD, 1, 2, 3, 4, 0xDE, 0xAD, 0xBE, 0xEF}));
  auto h = ParseRtpHeader(d);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->marker);
  EXPECT_EQ(h->payloadType, 101);
  EXPECT_EQ(h->seq, 0xABCD);
  EXPECT_EQ(h->timestamp, 0x01020304u);
  EXPECT_EQ(h->ssrc, 0xDEADBEEFu);
  EXPECT_EQ(RtpPayload(d).size(), 2u);

  EXPECT_FALSE(ParseRtpHeader(std::span<const uint8_t>(d.data(), 11)));
  d[0] = 0x40;  // version 1
  EXPECT_FALSE(ParseRtpHeader(d));
  EXPECT_TRUE(RtpPayload(d).empty());
}

struct PayloadCase {
  const char* name;
  std::vector<uint8_t> datagram;
  size_t offset;  // where the payload starts
  size_t size;
};

class RtpPayloadFraming : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(RtpPayloadFraming, SkipsCsrcExtensionAndPadding) {
  const PayloadCase& c = GetParam();
  std::span<const uint8_t> p = RtpPayload(c.datagram);
  EXPECT_EQ(p.size(), c.size);
  if (c.size > 0) {
    EXPECT_EQ(p.data(), c.datagram.data() + c.offset);
  }
}

std::vector<uint8_t> Packet(uint8_t byte0, std::vector<uint8_t> rest) {
  std::vector<uint8_t> d(12 + rest.size(), 0);
  d[0] = byte0;
  for (size_t i = 0; i < rest.size(); ++i) d[12 + i] = rest[i];
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpPayloadFraming,
    ::testing::Values(
        PayloadCase{"Plain", Packet(0x80, {1, 2, 3}), 12, 3},
        PayloadCase{"TwoCsrcs", Packet(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 9}), 20, 1},
        PayloadCase{"Extension", Packet(0x90, {0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 5, 6}), 20, 2},
        PayloadCase{"Padding", Packet(0xA0, {1, 2, 3, 0, 2}), 12, 3},
        PayloadCase{"CsrcsPastEnd", Packet(0x8F, {1, 2, 3}), 0, 0},
        PayloadCase{"ExtensionLengthPastEnd", Packet(0x90, {0, 0, 0xFF, 0xFF, 1}), 0, 0},
        PayloadCase{"TruncatedExtensionHeader", Packet(0x90, {0, 0}), 0, 0},
        PayloadCase{"PaddingPastPayload", Packet(0xA0, {1, 200}), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvano
