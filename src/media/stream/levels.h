#pragma once
// Audio levels in decibels as signed bytes, -127 meaning silence.
//
// Peak level: p = largest magnitude of a channel's samples; 0 gives -127,
// else round(20 * log10(p / 2^17)) (half away from zero) within -127..127,
// so a full-scale device signal (0x7fff0) reads about +12 and 0 dB is a
// quarter of full scale.
// Power level: q = mean of ((x >> 5)^2) over a channel's samples; 0 gives
// -127, else round(10 * log10(q / 2^23)) within -127..127.

#include <cstddef>
#include <cstdint>

namespace telvano {

inline constexpr int8_t kSilentLevel = -127;
inline constexpr int kMaxLevelChannels = 8;

// One level byte per channel (the channels beyond kMaxLevelChannels are
// not measured).
struct AudioLevels {
  uint8_t channels = 0;
  int8_t level[kMaxLevelChannels] = {kSilentLevel, kSilentLevel, kSilentLevel, kSilentLevel,
                                     kSilentLevel, kSilentLevel, kSilentLevel, kSilentLevel};
};

// Level of a largest magnitude / a mean square, as the rules above.
int8_t PeakLevelDb(int64_t peakMagnitude);
int8_t PowerLevelDb(double meanSquareOfShifted);

// Levels of each channel of `count` interleaved frames.
AudioLevels MeasurePeakLevels(const int32_t* frames, size_t count, int channels);
AudioLevels MeasurePowerLevels(const int32_t* frames, size_t count, int channels);

// -127 without a channel, the first level for one, the larger of the first
// two otherwise.
int8_t CombinedLevel(const AudioLevels& levels);

}  // namespace telvano
