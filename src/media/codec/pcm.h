#pragma once
// Conversions between the internal sample format and the 16-bit and 8-bit
// PCM of sound devices and files.
//
// Internal samples are signed 32-bit integers scaled so that a 16-bit value
// v is 16 * v (full scale 0x7fff0). All functions take any count.

#include <cstddef>
#include <cstdint>

namespace telvano {

// (x + 8) >> 4. The paths that feed this keep samples within
// -0x80000 .. 0x7fff0; anything beyond is clipped to the 16-bit range rather
// than wrapped, so a stray over-range sample never flips sign.
void ToPcm16(const int32_t* samples, int16_t* out, size_t count);

// v * 16.
void FromPcm16(const int16_t* pcm, int32_t* out, size_t count);

// Unsigned 8-bit PCM: (byte - 128) << 12.
void FromPcm8(const uint8_t* bytes, int32_t* out, size_t count);

}  // namespace telvano
