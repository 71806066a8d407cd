#include "media/codec/g726.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/codec/speech_signal.h"

extern "C" {
#include <spandsp.h>
}

namespace telvano {
namespace {

constexpr size_t kFrame = 160;

// spandsp returns the reconstructed signal << 2 as a 16-bit value, which
// wraps when arbitrary codes drive it beyond the 14-bit range; this decoder
// returns it << 6 unwrapped. They agree exactly modulo 2^16 at 16 bits.
bool SameAsSpandsp(int32_t out, int16_t ref) {
  return out % 16 == 0 && static_cast<int16_t>(out / 16) == ref;
}

std::vector<int16_t> TestSignal() {
  // 30 s, multiples of 4 so that the 14-bit conversion needs no rounding;
  // loud enough to exercise the large steps, with pauses for the small ones.
  return testing::SpeechLikeSignal(240000, 14000.0, true);
}

TEST(G726, EncoderMatchesSpandspBitExactAcrossFrames) {
  std::vector<int16_t> pcm = TestSignal();
  g726_state_t* ref = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
  ASSERT_NE(ref, nullptr);
  G726State state;
  G726Reset(state);
  std::vector<uint8_t> refCodes(kFrame);
  size_t mismatches = 0;
  for (size_t f = 0; f + kFrame <= pcm.size(); f += kFrame) {
    ASSERT_EQ(g726_encode(ref, refCodes.data(), &pcm[f], kFrame), static_cast<int>(kFrame));
    for (size_t i = 0; i < kFrame; ++i) {
      uint8_t code = G726Encode(state, 16 * pcm[f + i]);
      if (code != refCodes[i] && mismatches++ < 5) ADD_FAILURE() << "sample " << f + i;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  g726_free(ref);
}

TEST(G726, DecoderMatchesSpandspBitExactAcrossFrames) {
  std::vector<int16_t> pcm = TestSignal();
  g726_state_t* enc = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
  g726_state_t* dec = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
  G726State state;
  G726Reset(state);
  std::vector<uint8_t> codes(kFrame);
  std::vector<int16_t> refOut(kFrame);
  size_t mismatches = 0;
  for (size_t f = 0; f + kFrame <= pcm.size(); f += kFrame) {
    g726_encode(enc, codes.data(), &pcm[f], kFrame);
    // Every fourth frame carries arbitrary codes, including 0, which the
    // encoder never sends, to reach the states a real peer may cause.
    if ((f / kFrame) % 4 == 3) {
      for (size_t i = 0; i < kFrame; ++i) codes[i] = static_cast<uint8_t>((f + i * 7) % 16);
    }
    ASSERT_EQ(g726_decode(dec, refOut.data(), codes.data(), kFrame), static_cast<int>(kFrame));
    for (size_t i = 0; i < kFrame; ++i) {
      int32_t out = G726Decode(state, codes[i]);
      if (!SameAsSpandsp(out, refOut[i]) && mismatches++ < 5) ADD_FAILURE() << "sample " << f + i << ": " << out << " vs " << refOut[i];
    }
  }
  EXPECT_EQ(mismatches, 0u);
  g726_free(enc);
  g726_free(dec);
}

// The payload carries the earlier sample in the high nibble; that is
// spandsp's "left" packing (and not the RFC 3551 order).
TEST(G726, BytePackingIsHighNibbleFirstBothWays) {
  std::vector<int16_t> pcm = testing::SpeechLikeSignal(1600, 9000.0, true);
  g726_state_t* ref = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
  std::vector<uint8_t> refBytes(pcm.size() / 2);
  ASSERT_EQ(g726_encode(ref, refBytes.data(), pcm.data(), static_cast<int>(pcm.size())), static_cast<int>(refBytes.size()));
  g726_free(ref);

  std::vector<int32_t> in(pcm.begin(), pcm.end());
  for (auto& v : in) v *= 16;
  G726State state;
  G726Reset(state);
  std::vector<uint8_t> bytes(pcm.size() / 2);
  G726EncodeBytes(state, in.data(), in.size(), bytes.data());
  EXPECT_EQ(bytes, refBytes);

  // Decoding the bytes equals decoding the nibbles one by one, high first.
  G726State a, b;
  G726Reset(a);
  G726Reset(b);
  std::vector<int32_t> out(in.size());
  G726DecodeBytes(a, bytes.data(), out.size(), out.data());
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(out[2 * i], G726Decode(b, bytes[i] >> 4));
    ASSERT_EQ(out[2 * i + 1], G726Decode(b, bytes[i] & 15));
  }
}

TEST(G726, OddPayloadLengthDecodesBothNibblesOfEveryByte) {
  std::vector<uint8_t> payload(81);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37 + 11);
  G726State state;
  G726Reset(state);
  std::vector<int32_t> out(2 * payload.size() + 1, 0x1234);
  G726DecodeBytes(state, payload.data(), 2 * payload.size(), out.data());
  EXPECT_EQ(out.back(), 0x1234);

  g726_state_t* ref = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
  std::vector<int16_t> refOut(2 * payload.size());
  ASSERT_EQ(g726_decode(ref, refOut.data(), payload.data(), static_cast<int>(payload.size())), 162);
  g726_free(ref);
  for (size_t i = 0; i < refOut.size(); ++i) ASSERT_TRUE(SameAsSpandsp(out[i], refOut[i])) << i;

  // An odd sample count reads the high nibble of the last byte only.
  G726State c;
  G726Reset(c);
  std::vector<int32_t> odd(3);
  G726DecodeBytes(c, payload.data(), 3, odd.data());
  EXPECT_EQ(odd[2], out[2]);
}

TEST(G726, FullScaleAndBeyondStayInTheFourteenBitRange) {
  // 0x7fff0 converts to 8192, one above the 14-bit range; it and anything
  // larger is coded as 8191, like the largest 16-bit sample.
  G726State a, b;
  G726Reset(a);
  G726Reset(b);
  g726_state_t* ref = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
  for (int i = 0; i < 400; ++i) {
    int16_t v = (i / 20) % 2 ? 32767 : -32768;
    uint8_t refCode;
    g726_encode(ref, &refCode, &v, 1);
    int32_t big = v > 0 ? (i % 3 ? 0x7fff0 : INT32_MAX) : (i % 3 ? -0x80000 : INT32_MIN);
    ASSERT_EQ(G726Encode(a, big), refCode) << i;
    ASSERT_EQ(G726Encode(b, 16 * v), refCode) << i;
  }
  g726_free(ref);
}

}  // namespace
}  // namespace telvano
