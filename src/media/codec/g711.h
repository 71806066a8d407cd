#pragma once
// G.711 mu-law and A-law on the internal sample format (16-bit value x 16).
//
// One sample is one code byte, in time order. Decoded values are the ITU-T
// G.711 values x 16. Encoders accept any int32 input; magnitudes above the
// top segment give step 15 of segment 7. All functions take any count.

#include <cstddef>
#include <cstdint>

namespace telvano {

void UlawEncode(const int32_t* samples, size_t count, uint8_t* out);
void UlawDecode(const uint8_t* bytes, size_t count, int32_t* out);
void AlawEncode(const int32_t* samples, size_t count, uint8_t* out);
void AlawDecode(const uint8_t* bytes, size_t count, int32_t* out);

// Single values, for callers that work sample by sample.
uint8_t UlawEncodeSample(int32_t x);
int32_t UlawDecodeSample(uint8_t code);
uint8_t AlawEncodeSample(int32_t x);
int32_t AlawDecodeSample(uint8_t code);

}  // namespace telvano
