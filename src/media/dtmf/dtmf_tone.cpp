/*
 * Builds a key's tone by stepping two phases through a shared sine table and adding the two
 * entries.
 */
#include "media/dtmf/dtmf_tone.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace telvano {

namespace {

constexpr int kTableSize = 4096;

const std::array<double, kTableSize>& SineTable() {
  static const std::array<double, kTableSize> table = [] {
    std::array<double, kTableSize> t{};
    for (int k = 0; k < kTableSize; ++k) t[k] = std::sin(2.0 * std::numbers::pi * k / kTableSize);
    return t;
  }();
  return table;
}

}  // namespace

bool DtmfFrequencies(char key, int* lowHz, int* highHz) {
  static constexpr char kKeys[] = "123456789*0#";
  static constexpr int kLow[] = {697, 770, 852, 941};
  static constexpr int kHigh[] = {1209, 1336, 1477};
  // The bound of 12 leaves out the string's closing zero byte, so key 0 finds no match. '5' is
  // index 4: row 4 / 3 = 1 (770 Hz), column 4 % 3 = 1 (1336 Hz).
  for (int i = 0; i < 12; ++i) {
    if (kKeys[i] == key) {
      *lowHz = kLow[i / 3];
      *highHz = kHigh[i % 3];
      return true;
    }
  }
  return false;
}

bool DtmfTone(char key, int32_t* out) {
  int low = 0;
  int high = 0;
  if (!DtmfFrequencies(key, &low, &high)) {
    std::memset(out, 0, kDtmfToneSamples * sizeof(int32_t));
    return false;
  }
  const auto& table = SineTable();
  // Table steps per sample, rounded to nearest: 697 Hz gives 356.86, so 357.
  const int lowInc = (low * kTableSize + 4000) / 8000;
  const int highInc = (high * kTableSize + 4000) / 8000;
  int lowPhase = 0;
  int highPhase = 0;
  for (size_t i = 0; i < kDtmfToneSamples; ++i) {
    // The mask wraps the phase, which works because the table size is a power of two.
    lowPhase = (lowPhase + lowInc) & (kTableSize - 1);
    highPhase = (highPhase + highInc) & (kTableSize - 1);
    out[i] = static_cast<int32_t>((table[highPhase] + table[lowPhase]) * 32768.0);
  }
  return true;
}

void DtmfBurst(char key, int32_t* out) {
  // This also supplies the silence on both sides of the tone.
  std::memset(out, 0, kDtmfBurstSamples * sizeof(int32_t));
  DtmfTone(key, out + kDtmfLeadSamples);
}

}  // namespace telvano
