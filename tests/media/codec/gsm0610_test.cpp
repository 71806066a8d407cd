#include "media/codec/gsm0610.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/codec/speech_signal.h"

extern "C" {
#if __has_include(<gsm/gsm.h>)
#include <gsm/gsm.h>
#else
#include <gsm.h>
#endif
}

namespace telvano {
namespace {

constexpr size_t kFrame = kGsmFrameSamples;

// The standard's own pre-processing (downscaling, offset compensation with
// 32735/32768, pre-emphasis with 28180/32768), as a reference for driving
// the codec core the way libgsm drives it.
class StandardPreprocess {
 public:
  void Run(const int16_t* in, int16_t* out) {
    for (size_t k = 0; k < kFrame; ++k) {
      int so = (in[k] >> 3) << 2;
      int s1 = so - z1_;
      z1_ = so;
      int32_t ls2 = s1 << 15;
      int32_t msp = lz2_ >> 15;
      int32_t lsp = lz2_ - (msp << 15);
      ls2 += (lsp * 32735 + 16384) >> 15;
      int64_t z2 = static_cast<int64_t>(msp) * 32735 + ls2;
      lz2_ = static_cast<int32_t>(std::clamp<int64_t>(z2, INT32_MIN, INT32_MAX));
      int64_t temp = std::min<int64_t>(static_cast<int64_t>(lz2_) + 16384, INT32_MAX);
      int msp2 = (mp_ * -28180 + 16384) >> 15;
      mp_ = static_cast<int>(temp >> 15);
      out[k] = static_cast<int16_t>(std::clamp(mp_ + msp2, -32768, 32767));
    }
  }

 private:
  int z1_ = 0;
  int32_t lz2_ = 0;
  int mp_ = 0;
};

// The standard's post-processing: de-emphasis, upscaling, truncation.
class StandardPostprocess {
 public:
  void Run(const int16_t* sr, int16_t* out) {
    for (size_t k = 0; k < kFrame; ++k) {
      int tmp = (msr_ * 28180 + 16384) >> 15;
      msr_ = std::clamp(sr[k] + tmp, -32768, 32767);
      out[k] = static_cast<int16_t>(std::clamp(2 * msr_, -32768, 32767) & 0xFFF8);
    }
  }

 private:
  int msr_ = 0;
};

struct Libgsm {
  Libgsm() : handle(gsm_create()) {}
  ~Libgsm() { gsm_destroy(handle); }
  gsm handle;
};

// Speech, then a stretch that drives every block hard: clipped square
// waves, full-scale noise and digital silence.
std::vector<int16_t> TestSignal() {
  std::vector<int16_t> pcm = testing::SpeechLikeSignal(160 * 400, 12000.0);
  uint32_t noise = 99;
  for (size_t i = 0; i < 160 * 60; ++i) {
    noise = noise * 1664525u + 1013904223u;
    int16_t v;
    if (i < 160 * 20) v = (i / 37) % 2 ? 32767 : -32768;
    else if (i < 160 * 40) v = static_cast<int16_t>(noise >> 16);
    else v = 0;
    pcm.push_back(v);
  }
  return pcm;
}

TEST(Gsm0610, CoreEncoderMatchesLibgsmBitExact) {
  std::vector<int16_t> pcm = TestSignal();
  Libgsm ref;
  GsmEncoderState state;
  GsmReset(state);
  StandardPreprocess pre;
  size_t mismatches = 0;
  for (size_t f = 0; f + kFrame <= pcm.size(); f += kFrame) {
    gsm_byte refFrame[33];
    gsm_encode(ref.handle, &pcm[f], refFrame);
    int16_t working[kFrame];
    pre.Run(&pcm[f], working);
    uint8_t frame[33];
    GsmEncodeWorkingFrame(state, working, frame);
    if (std::memcmp(frame, refFrame, 33) != 0 && mismatches++ < 5) ADD_FAILURE() << "frame " << f / kFrame;
  }
  EXPECT_EQ(mismatches, 0u);
}

// Frames from libgsm's encoder and arbitrary frames (with invalid lags among
// them) through this decoder's core and the standard's post-processing give
// exactly libgsm's output.
TEST(Gsm0610, CoreDecoderMatchesLibgsmBitExact) {
  std::vector<int16_t> pcm = TestSignal();
  Libgsm enc, dec;
  GsmDecoderState state;
  GsmDecoderReset(state);
  StandardPostprocess post;
  uint32_t noise = 7;
  size_t mismatches = 0;
  for (size_t f = 0; f + kFrame <= pcm.size(); f += kFrame) {
    gsm_byte frame[33];
    gsm_encode(enc.handle, &pcm[f], frame);
    if ((f / kFrame) % 5 == 4) {
      for (auto& b : frame) {
        noise = noise * 1664525u + 1013904223u;
        b = static_cast<gsm_byte>(noise >> 24);
      }
      frame[0] = static_cast<gsm_byte>(0xD0 | (frame[0] & 0x0F));
    }
    gsm_signal refOut[kFrame];
    ASSERT_EQ(gsm_decode(dec.handle, frame, refOut), 0);
    int16_t sr[kFrame], out[kFrame];
    GsmDecodeWorkingFrame(frame, state, sr);
    post.Run(sr, out);
    if (std::memcmp(out, refOut, sizeof out) != 0 && mismatches++ < 5) ADD_FAILURE() << "frame " << f / kFrame;
  }
  EXPECT_EQ(mismatches, 0u);
}

std::vector<int16_t> ToPcm(const std::vector<int32_t>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int16_t>(std::clamp((x[i] + 8) >> 4, -32768, 32767));
  return out;
}

// Measured on this signal: libgsm's own round trip 7.75 dB, this encoder
// into libgsm's decoder 7.66 dB (the waveform SNR of a 13 kbit/s vocoder on
// a synthetic voice is low; what matters is that it matches libgsm's own);
// this decoder against libgsm's decoder 54 dB (they differ only in the
// de-emphasis constant and libgsm's truncation to 13 bits).
TEST(Gsm0610, FramesInteroperateWithLibgsm) {
  std::vector<int16_t> pcm = testing::SpeechLikeSignal(160 * 400, 12000.0);
  Libgsm refEnc, refDec, dec2;
  GsmEncoderState enc;
  GsmReset(enc);
  GsmDecoderState dec;
  GsmDecoderReset(dec);
  std::vector<int16_t> oursThroughLibgsm, libgsmRoundTrip, libgsmDecoded;
  std::vector<int32_t> oursDecoded;
  for (size_t f = 0; f + kFrame <= pcm.size(); f += kFrame) {
    int32_t in[kFrame];
    for (size_t i = 0; i < kFrame; ++i) in[i] = 16 * pcm[f + i];
    uint8_t frame[33];
    GsmEncodeFrame(enc, in, frame);
    EXPECT_EQ(frame[0] >> 4, 0xD);
    gsm_signal out[kFrame];
    ASSERT_EQ(gsm_decode(refDec.handle, frame, out), 0);
    oursThroughLibgsm.insert(oursThroughLibgsm.end(), out, out + kFrame);

    gsm_byte refFrame[33];
    gsm_encode(refEnc.handle, &pcm[f], refFrame);
    ASSERT_EQ(gsm_decode(dec2.handle, refFrame, out), 0);
    libgsmRoundTrip.insert(libgsmRoundTrip.end(), out, out + kFrame);
    int32_t mine[kFrame];
    GsmDecodeFrame(refFrame, dec, mine);
    oursDecoded.insert(oursDecoded.end(), mine, mine + kFrame);
  }
  double reference = testing::SnrDb(pcm, libgsmRoundTrip);
  double ours = testing::SnrDb(pcm, oursThroughLibgsm);
  double decoder = testing::SnrDb(libgsmRoundTrip, ToPcm(oursDecoded));
  RecordProperty("snr_libgsm_round_trip", std::to_string(reference));
  RecordProperty("snr_ours_into_libgsm", std::to_string(ours));
  RecordProperty("snr_our_decoder_vs_libgsm", std::to_string(decoder));
  EXPECT_GE(ours, 7.4);
  EXPECT_GE(ours, reference - 0.3);
  EXPECT_GE(decoder, 50.0);
}

std::vector<uint8_t> SomeFrames(size_t count) {
  std::vector<int16_t> pcm = testing::SpeechLikeSignal(160 * count, 12000.0);
  GsmEncoderState enc;
  GsmReset(enc);
  std::vector<uint8_t> frames(33 * count);
  for (size_t f = 0; f < count; ++f) {
    int32_t in[kFrame];
    for (size_t i = 0; i < kFrame; ++i) in[i] = 16 * pcm[160 * f + i];
    GsmEncodeFrame(enc, in, &frames[33 * f]);
  }
  return frames;
}

std::vector<int32_t> DecodeAll(const std::vector<uint8_t>& frames) {
  GsmDecoderState dec;
  GsmDecoderReset(dec);
  std::vector<int32_t> out(frames.size() / 33 * kFrame);
  for (size_t f = 0; f < frames.size() / 33; ++f) GsmDecodeFrame(&frames[33 * f], dec, &out[kFrame * f]);
  return out;
}

TEST(Gsm0610, SignatureNibbleIsNotChecked) {
  std::vector<uint8_t> frames = SomeFrames(20);
  std::vector<uint8_t> altered = frames;
  for (size_t f = 0; f < 20; ++f) altered[33 * f] = static_cast<uint8_t>((f * 3 % 16) << 4 | (altered[33 * f] & 0x0F));
  EXPECT_EQ(DecodeAll(altered), DecodeAll(frames));
}

// Nc sits in bits 0..6 after the 36 LAR bits and the 4-bit signature, then
// every 56 bits.
void SetLag(uint8_t* frame, int subframe, int lag) {
  int bit = 40 + 56 * subframe;
  for (int i = 0; i < 7; ++i, ++bit) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if (lag & (0x40 >> i)) frame[bit / 8] |= mask;
    else frame[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

TEST(Gsm0610, OutOfRangeLagIsReplacedByThePreviousLag) {
  std::vector<uint8_t> frames = SomeFrames(12);
  for (int bad : {0, 39, 121, 127}) {
    std::vector<uint8_t> withBad = frames, repaired = frames;
    // Sub-frame 1 of frame 5 gets the bad lag; the repaired copy carries the
    // lag of sub-frame 0 there instead. The first sub-frame of frame 0 falls
    // back to the initial lag 40.
    SetLag(&withBad[33 * 5], 0, 50);
    SetLag(&repaired[33 * 5], 0, 50);
    SetLag(&withBad[33 * 5], 1, bad);
    SetLag(&repaired[33 * 5], 1, 50);
    SetLag(&withBad[0], 0, bad);
    SetLag(&repaired[0], 0, 40);
    EXPECT_EQ(DecodeAll(withBad), DecodeAll(repaired)) << bad;
  }
}

TEST(Gsm0610, ResetStatesAndSilence) {
  GsmEncoderState enc;
  GsmReset(enc);
  int32_t silence[kFrame] = {};
  uint8_t frame[33];
  GsmEncodeFrame(enc, silence, frame);
  // Digital silence passes the pre-processing as zeros: the frame is
  // libgsm's frame for silence.
  Libgsm ref;
  gsm_signal zeros[kFrame] = {};
  gsm_byte refFrame[33];
  gsm_encode(ref.handle, zeros, refFrame);
  EXPECT_EQ(std::memcmp(frame, refFrame, 33), 0);
  GsmDecoderState dec;
  GsmDecoderReset(dec);
  EXPECT_EQ(dec.nrp, 40);

  // After reset an encoder repeats itself exactly.
  std::vector<uint8_t> a = SomeFrames(3), b = SomeFrames(3);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace telvano
