#pragma once
// GSM 06.10 full-rate speech codec on 160-sample frames of the internal
// sample format, with this system's own pre- and post-processing:
//
//  - encoder input: offset compensation (a pole at 1023/1024), pre-emphasis
//    with 880/1024 and scaling to the codec's 16-bit working range;
//  - decoder output: de-emphasis with 880/1024 and scaling to the internal
//    format.
//
// Between them, LPC analysis, short-term filtering, long-term prediction and
// RPE coding follow the standard's fixed-point arithmetic exactly.
//
// Frame layout (33 bytes, the RTP/AVP layout): the signature nibble 0xD,
// then the 76 parameters (8 LARs, then per sub-frame Nc, bc, Mc, xmaxc and
// 13 pulses) most significant bit first. The decoder does not check the
// signature; a long-term lag outside 40..120 is replaced by the previous one.

#include <cstddef>
#include <cstdint>

namespace telvano {

inline constexpr size_t kGsmFrameSamples = 160;
inline constexpr size_t kGsmFrameBytes = 33;

struct GsmEncoderState {
  // Pre-processing.
  int64_t acc;
  int32_t prevX;
  int64_t prevD;
  // The standard's encoder memories.
  int16_t larppPrev[8];  // previous frame's decoded LARs
  int16_t u[8];          // short-term analysis filter
  int16_t dp[120];       // reconstructed long-term residual, oldest first
};

struct GsmDecoderState {
  int32_t prevY;         // de-emphasis
  int16_t larppPrev[8];  // previous frame's decoded LARs
  int16_t v[9];          // short-term synthesis filter
  int16_t drp[120];      // reconstructed long-term residual, oldest first
  int16_t nrp;           // previous long-term lag
};

void GsmReset(GsmEncoderState& state);
void GsmEncodeFrame(GsmEncoderState& state, const int32_t* samples, uint8_t* out);

void GsmDecoderReset(GsmDecoderState& state);
void GsmDecodeFrame(const uint8_t* bytes, GsmDecoderState& state, int32_t* out);

// The codec proper without this system's pre- and post-processing: the
// encoder takes the 160 pre-processed working-range samples, the decoder
// gives the short-term synthesis output. The pre- and post-processing
// memories of the states are left alone.
void GsmEncodeWorkingFrame(GsmEncoderState& state, const int16_t* working, uint8_t* out);
void GsmDecodeWorkingFrame(const uint8_t* bytes, GsmDecoderState& state, int16_t* sr);

}  // namespace telvano
