#include "media/codec/g711.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

extern "C" {
#include <spandsp.h>
}

namespace telvano {
namespace {

TEST(G711, EdgeValues) {
  EXPECT_EQ(UlawEncodeSample(0), 0xFF);
  EXPECT_EQ(UlawDecodeSample(0xFF), 0);
  EXPECT_EQ(UlawEncodeSample(0x7fff0), 0x80);
  EXPECT_EQ(UlawEncodeSample(-0x80000), 0x00);
  EXPECT_EQ(UlawDecodeSample(0x80), 513984);
  EXPECT_EQ(UlawDecodeSample(0x00), -513984);
  EXPECT_EQ(AlawEncodeSample(0), 0xD5);
  EXPECT_EQ(AlawDecodeSample(0xD5), 128);
  EXPECT_EQ(AlawDecodeSample(0x55), -128);
  // Above the top segment: step 15 of segment 7, whatever the magnitude.
  for (int32_t x : {0x7fff0, 0x100000, INT32_MAX}) {
    EXPECT_EQ(UlawEncodeSample(x), 0x80) << x;
    EXPECT_EQ(AlawEncodeSample(x), 0xAA) << x;
  }
  for (int32_t x : {-0x80000, -0x100000, INT32_MIN}) {
    EXPECT_EQ(UlawEncodeSample(x), 0x00) << x;
    EXPECT_EQ(AlawEncodeSample(x), 0x2A) << x;
  }
}

TEST(G711, DecodingAllCodesMatchesSpandspTimesSixteen) {
  for (int k = 0; k < 256; ++k) {
    uint8_t code = static_cast<uint8_t>(k);
    EXPECT_EQ(UlawDecodeSample(code), 16 * ulaw_to_linear(code)) << k;
    EXPECT_EQ(AlawDecodeSample(code), 16 * alaw_to_linear(code)) << k;
    // Every decoded value encodes back to its own code (mu-law has two
    // zeros, 0xFF and 0x7F; both decode to 0, which encodes as 0xFF).
    int32_t u = UlawDecodeSample(code);
    EXPECT_EQ(UlawDecodeSample(UlawEncodeSample(u)), u) << k;
    EXPECT_EQ(AlawEncodeSample(AlawDecodeSample(code)), code) << k;
  }
}

TEST(G711, EncodingSweepOfSixteenBitInputsMatchesSpandsp) {
  std::vector<int32_t> in;
  for (int v = -32768; v <= 32767; ++v) in.push_back(16 * v);
  std::vector<uint8_t> ulaw(in.size()), alaw(in.size());
  UlawEncode(in.data(), in.size(), ulaw.data());
  AlawEncode(in.data(), in.size(), alaw.data());
  for (size_t i = 0; i < in.size(); ++i) {
    int v = static_cast<int>(i) - 32768;
    ASSERT_EQ(ulaw[i], linear_to_ulaw(v)) << v;
    // A-law: positive inputs agree exactly. For negative inputs spandsp (like
    // the ITU reference code) quantises the one's complement -v - 1, while
    // this encoder quantises -v, so a negative value lying exactly on a
    // decision level goes to the larger magnitude: it matches spandsp's code
    // for v - 1.
    int expected = v >= 0 || v == -32768 ? linear_to_alaw(v) : linear_to_alaw(v - 1);
    ASSERT_EQ(alaw[i], expected) << v;
  }
}

TEST(G711, BlockFunctionsHandleAnyCount) {
  for (size_t count : {0u, 1u, 7u, 160u, 161u}) {
    std::vector<int32_t> in(count);
    for (size_t i = 0; i < count; ++i) in[i] = static_cast<int32_t>(i * 3001) - 200000;
    std::vector<uint8_t> u(count + 1, 0x5A), a(count + 1, 0x5A);
    UlawEncode(in.data(), count, u.data());
    AlawEncode(in.data(), count, a.data());
    EXPECT_EQ(u[count], 0x5A);
    EXPECT_EQ(a[count], 0x5A);
    std::vector<int32_t> du(count + 1, 7), da(count + 1, 7);
    UlawDecode(u.data(), count, du.data());
    AlawDecode(a.data(), count, da.data());
    EXPECT_EQ(du[count], 7);
    EXPECT_EQ(da[count], 7);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(u[i], UlawEncodeSample(in[i]));
      EXPECT_EQ(a[i], AlawEncodeSample(in[i]));
      EXPECT_EQ(du[i], UlawDecodeSample(u[i]));
      EXPECT_EQ(da[i], AlawDecodeSample(a[i]));
    }
  }
}

}  // namespace
}  // namespace telvano
