#pragma once
// A deterministic speech-like test signal at 8000 Hz: voiced stretches of
// harmonics with a gliding pitch and two formant peaks, unvoiced noise
// bursts, syllable envelopes and short pauses.

#include <cmath>
#include <cstdint>
#include <vector>

namespace telvano::testing {

// `samples` 16-bit values with peak magnitude about `peak`; with
// `multipleOf4` every value is a multiple of 4.
inline std::vector<int16_t> SpeechLikeSignal(size_t samples, double peak = 12000.0, bool multipleOf4 = false) {
  std::vector<int16_t> out(samples);
  uint32_t noise = 12345;
  double phase = 0.0;
  const double kPi = 3.14159265358979323846;
  for (size_t n = 0; n < samples; ++n) {
    double t = static_cast<double>(n) / 8000.0;
    double syllable = std::fmod(t, 0.32) / 0.32;  // 320 ms syllables
    int kind = static_cast<int>(t / 0.32) % 5;    // 0..2 voiced, 3 unvoiced, 4 pause
    double envelope = std::sin(kPi * syllable);
    envelope *= envelope;
    double pitch = 110.0 + 60.0 * std::sin(2 * kPi * 0.7 * t) + 25.0 * kind;
    phase += 2 * kPi * pitch / 8000.0;
    double f1 = 500.0 + 300.0 * std::sin(2 * kPi * 1.3 * t);
    double f2 = 1500.0 + 600.0 * std::sin(2 * kPi * 0.9 * t + 1.0);
    double voiced = 0.0;
    for (int h = 1; h * pitch < 3800.0; ++h) {
      double f = h * pitch;
      double a = 1.0 / (1.0 + std::pow((f - f1) / 150.0, 2)) + 0.6 / (1.0 + std::pow((f - f2) / 250.0, 2)) + 0.02;
      voiced += a * std::sin(h * phase);
    }
    noise = noise * 1664525u + 1013904223u;
    double white = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
    double v;
    if (kind == 4) v = 0.002 * white;
    else if (kind == 3) v = 1.2 * white;
    else v = 0.35 * voiced + 0.01 * white;
    double x = peak * envelope * v;
    x = std::fmax(-32768.0, std::fmin(32767.0, x));
    int value = static_cast<int>(std::lround(x));
    if (multipleOf4) value &= ~3;
    out[n] = static_cast<int16_t>(value);
  }
  return out;
}

// Signal-to-noise ratio in dB of `test` against `reference`.
inline double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  double signal = 0.0, error = 0.0;
  for (size_t i = 0; i < reference.size() && i < test.size(); ++i) {
    double r = reference[i];
    double e = r - test[i];
    signal += r * r;
    error += e * e;
  }
  if (error == 0.0) return 200.0;
  return 10.0 * std::log10(signal / error);
}

}  // namespace telvano::testing
