#pragma once
// Dual-tone generation for keys sent in-band, at 8000 Hz on the internal
// scale. Each tone has amplitude 32768 (1/16 of full scale); the pair peaks
// at 65536.

#include <cstddef>
#include <cstdint>

namespace telvano {

inline constexpr size_t kDtmfToneSamples = 1000;   // 125 ms
inline constexpr size_t kDtmfLeadSamples = 100;    // silence before the tone
inline constexpr size_t kDtmfTailSamples = 180;    // silence after it
inline constexpr size_t kDtmfBurstSamples = kDtmfLeadSamples + kDtmfToneSamples + kDtmfTailSamples;  // 1280

// The row and column frequencies of a key; false for keys without a tone
// (A-D, '!' and anything not on the keypad).
bool DtmfFrequencies(char key, int* lowHz, int* highHz);

// 1000 samples of the key's tone, or zeros for a key without one. Returns
// whether the key has a tone.
bool DtmfTone(char key, int32_t* out);

// The in-band burst: 100 samples of silence, the tone, 180 of silence.
void DtmfBurst(char key, int32_t* out);

}  // namespace telvano
