/*
 * Turns sample buffers into one decibel byte per channel, from either the largest magnitude or the
 * mean square. The Measure functions walk the interleaved frames once per channel and pass the
 * result to the matching conversion, which rounds and clamps it.
 */
#include "media/stream/levels.h"

#include <algorithm>
#include <cmath>

namespace telvano {

namespace {
int8_t ToLevelByte(double db) {
  double r = db < 0 ? -std::floor(-db + 0.5) : std::floor(db + 0.5);  // half away from zero
  return static_cast<int8_t>(std::clamp(r, -127.0, 127.0));
}
}  // namespace

int8_t PeakLevelDb(int64_t peakMagnitude) {
  if (peakMagnitude <= 0) return kSilentLevel;
  // Half the reference, 65536, gives -6.02 and so -6.
  return ToLevelByte(20.0 * std::log10(static_cast<double>(peakMagnitude) / 131072.0));
}

int8_t PowerLevelDb(double meanSquare) {
  if (meanSquare <= 0) return kSilentLevel;
  // A constant sample of 131072 becomes 4096 after the shift; its square is 2^24, twice the
  // reference, so it reads +3.
  return ToLevelByte(10.0 * std::log10(meanSquare / 8388608.0));
}

AudioLevels MeasurePeakLevels(const int32_t* frames, size_t count, int channels) {
  AudioLevels out;
  if (channels <= 0) return out;
  int measured = std::min(channels, kMaxLevelChannels);
  out.channels = static_cast<uint8_t>(measured);
  for (int c = 0; c < measured; ++c) {
    int64_t peak = 0;
    for (size_t i = 0; i < count; ++i) {
      // Widened to 64 bits first, so negating the lowest 32-bit sample cannot overflow.
      int64_t v = frames[i * channels + c];
      peak = std::max(peak, v < 0 ? -v : v);
    }
    out.level[c] = PeakLevelDb(peak);
  }
  return out;
}

AudioLevels MeasurePowerLevels(const int32_t* frames, size_t count, int channels) {
  AudioLevels out;
  if (channels <= 0) return out;
  int measured = std::min(channels, kMaxLevelChannels);
  out.channels = static_cast<uint8_t>(measured);
  for (int c = 0; c < measured; ++c) {
    // Squares of (x >> 5) reach 2^52; a double sum stays exact for any
    // buffer of device-scale audio and cannot overflow.
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
      double v = static_cast<double>(frames[i * channels + c] >> 5);
      sum += v * v;
    }
    // An empty buffer would otherwise divide by zero.
    out.level[c] = count ? PowerLevelDb(sum / static_cast<double>(count)) : kSilentLevel;
  }
  return out;
}

int8_t CombinedLevel(const AudioLevels& levels) {
  if (levels.channels == 0) return kSilentLevel;
  if (levels.channels == 1) return levels.level[0];
  return std::max(levels.level[0], levels.level[1]);
}

}  // namespace telvano
