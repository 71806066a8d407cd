#pragma once
// G.726 ADPCM at 32 kbit/s (the G.721 algorithm) in the standard's
// fixed-point arithmetic, on the internal sample format.
//
// The codec works on 14-bit linear samples: the encoder converts its input
// with (x + 32) >> 6 (limited to the 14-bit range) and the decoder returns
// the reconstructed signal << 6. The encoder and the decoder share one state
// layout; nothing is tandem-adjusted for a log-PCM peer.
//
// Byte packing: two samples per byte, the earlier sample's code in the high
// nibble (bits 7..4), the later one in the low nibble, when sending and when
// receiving alike.

#include <cstddef>
#include <cstdint>

namespace telvano {

// The standard's state variables. dq and sr hold the standard's 11-bit
// floating-point format: sign in bit 10, exponent in bits 9..6, mantissa in
// bits 5..0 (32 with exponent 0 is a zero).
struct G726State {
  int32_t yl;      // slow quantiser scale factor (19 bits)
  int16_t yu;      // fast quantiser scale factor
  int16_t dms;     // short-term average of F[I]
  int16_t dml;     // long-term average of F[I]
  int16_t ap;      // speed control
  int16_t a[2];    // pole predictor coefficients
  int16_t b[6];    // zero predictor coefficients
  uint8_t pk[2];   // signs of the previous two dq + sez
  int16_t dq[6];   // previous quantised differences
  int16_t sr[2];   // previous reconstructed signals
  uint8_t td;      // tone detected
};

void G726Reset(G726State& state);

// Encodes one internal-scale sample; returns its 4-bit code.
uint8_t G726Encode(G726State& state, int32_t sample);

// Decodes one 4-bit code (the high bits are ignored); returns the sample.
int32_t G726Decode(G726State& state, uint8_t code);

// Encodes `count` samples into (count + 1) / 2 bytes, high nibble first; an
// odd count leaves the last byte's low nibble zero.
void G726EncodeBytes(G726State& state, const int32_t* samples, size_t count, uint8_t* out);

// Decodes `count` samples from (count + 1) / 2 bytes, high nibble first. A
// payload of n bytes gives 2 * n samples with count = 2 * n.
void G726DecodeBytes(G726State& state, const uint8_t* bytes, size_t count, int32_t* out);

}  // namespace telvano
