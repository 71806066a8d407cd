#include "media/codec/pcm.h"

#include <algorithm>

namespace telvano {

void ToPcm16(const int32_t* samples, int16_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Clamp first so that x + 8 cannot overflow; in range the clamp is a no-op.
    int32_t x = std::clamp<int32_t>(samples[i], -0x80000, 0x7fff0);
    out[i] = static_cast<int16_t>((x + 8) >> 4);
  }
}

void FromPcm16(const int16_t* pcm, int32_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(pcm[i]) * 16;
}

void FromPcm8(const uint8_t* bytes, int32_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = (static_cast<int32_t>(bytes[i]) - 128) * 4096;
}

}  // namespace telvano
