#include "media/codec/pcm.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace telvano {
namespace {

TEST(PcmConversion, ToPcm16RoundsAndClipsOverRange) {
  struct Case { int32_t in; int16_t out; };
  const Case cases[] = {
      {0, 0},          {7, 0},           {8, 1},        {-8, 0},       {-9, -1},
      {0x7fff0, 32767}, {-0x80000, -32768}, {16 * 1234, 1234}, {-16 * 1234, -1234},
      // Beyond full scale: clipped, never wrapped.
      {0x7fff8, 32767}, {0x100000, 32767}, {-0x80001, -32768}, {INT32_MAX, 32767}, {INT32_MIN, -32768},
  };
  for (const Case& c : cases) {
    int16_t out = 0;
    ToPcm16(&c.in, &out, 1);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(PcmConversion, SixteenBitRoundTripAndEightBitScale) {
  for (int v = -32768; v <= 32767; ++v) {
    int16_t in = static_cast<int16_t>(v), back = 0;
    int32_t internal = 0;
    FromPcm16(&in, &internal, 1);
    ASSERT_EQ(internal, v * 16);
    ToPcm16(&internal, &back, 1);
    ASSERT_EQ(back, in);
  }
  const uint8_t bytes[] = {0, 128, 255, 1};
  int32_t out[4];
  FromPcm8(bytes, out, 4);
  EXPECT_EQ(out[0], -0x80000);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 127 << 12);
  EXPECT_EQ(out[3], -127 << 12);
}

}  // namespace
}  // namespace telvano
