#pragma once
// Measures a known tone in a stretch of a recording as a signal: a sine of
// that frequency is fitted to each 5 ms block by least squares; its
// amplitude gives the level and what the fit leaves over gives the
// signal-to-noise ratio. Medians over the blocks, so that a short splice
// does not decide (continuity has a check of its own), but a tone that is
// only present (distorted, half lost, buried in other sound) does not pass
// for clean. Also the stretches of a
// call's speaker files the call tests measure, and their checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "e2e/phone_process.h"

namespace telvano::e2e {

struct ToneMeasure {
  double levelDb = -200;  // fitted tone against a full-scale sine (dBFS)
  double snrDb = -200;    // tone power over the residual power
  size_t blocks = 0;
};

inline double Median(std::vector<double> v) {
  if (v.empty()) return -200;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The tone of `hz` in samples [from, to) of `w`.
inline ToneMeasure MeasureTone(const Wav& w, size_t from, size_t to, double hz) {
  ToneMeasure m;
  if (w.rate <= 0) return m;
  to = std::min(to, w.samples.size());
  const size_t n = static_cast<size_t>(w.rate / 200);
  const double step = 2 * M_PI * hz / w.rate;
  std::vector<double> levels, snrs;
  for (size_t at = from; at + n <= to; at += n) {
    // Normal equations of x ~ a cos + b sin.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0, xx = 0;
    for (size_t i = 0; i < n; ++i) {
      const double c = std::cos(step * static_cast<double>(i)), s = std::sin(step * static_cast<double>(i));
      const double x = w.samples[at + i];
      cc += c * c;
      ss += s * s;
      cs += c * s;
      xc += x * c;
      xs += x * s;
      xx += x * x;
    }
    const double det = cc * ss - cs * cs;
    if (det <= 0) continue;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    const double amplitude = std::sqrt(a * a + b * b);
    const double tone = amplitude * amplitude / 2;
    const double residual = std::max(xx / static_cast<double>(n) - (a * xc + b * xs) / static_cast<double>(n), 1e-3);
    levels.push_back(20 * std::log10(std::max(amplitude, 1e-3) / 32768.0));
    snrs.push_back(10 * std::log10(std::max(tone, 1e-6) / residual));
  }
  m.blocks = levels.size();
  m.levelDb = Median(levels);
  m.snrDb = Median(snrs);
  return m;
}

// Amplitude of `hz` in samples [from, to) against a full-scale sine (dB),
// Goertzel over 200 ms blocks, the median block.
inline double ToneDb(const Wav& w, size_t from, size_t to, double hz) {
  std::vector<double> levels;
  const size_t n = static_cast<size_t>(w.rate / 5);
  to = std::min(to, w.samples.size());
  for (size_t at = from; at + n <= to; at += n) {
    const double k = 2 * std::cos(2 * M_PI * hz / w.rate);
    double q1 = 0, q2 = 0;
    for (size_t i = 0; i < n; ++i) {
      const double q0 = k * q1 - q2 + w.samples[at + i];
      q2 = q1;
      q1 = q0;
    }
    const double amplitude = 2 * std::sqrt(std::max(q1 * q1 + q2 * q2 - k * q1 * q2, 1e-9)) / static_cast<double>(n);
    levels.push_back(20 * std::log10(std::max(amplitude, 1e-6) / 32768.0));
  }
  return Median(levels);
}

// Root-mean-square level of samples [from, to) against full scale (dBFS).
inline double RmsDb(const Wav& w, size_t from, size_t to) {
  to = std::min(to, w.samples.size());
  if (to <= from) return -200;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(w.samples[i]) * w.samples[i];
  return 10 * std::log10(std::max(sum / static_cast<double>(to - from), 1e-6) / (32768.0 * 32768.0));
}

// Where a speaker file stood at the start and the end of a stretch of a call.
struct Stretch {
  size_t from = 0;
  size_t to = 0;
};

inline size_t FramesHeard(const std::string& speakerFile) { return ReadWav(speakerFile).samples.size(); }

// Lets `settle` pass (signalling and jitter buffers catch up), then records
// `length` of audio; the stretch of each speaker file it covers.
inline std::vector<Stretch> Record(const std::vector<std::string>& speakerFiles, std::chrono::milliseconds settle,
                                   std::chrono::milliseconds length) {
  std::this_thread::sleep_for(settle);
  std::vector<Stretch> out;
  for (const std::string& f : speakerFiles) out.push_back({FramesHeard(f), 0});
  std::this_thread::sleep_for(length);
  for (size_t i = 0; i < speakerFiles.size(); ++i) out[i].to = FramesHeard(speakerFiles[i]);
  return out;
}

// A tone heard clean: at about the level it was sent with (a sine of
// amplitude 12000, -8.7 dBFS) and well above what is left over.
inline void ExpectClearTone(const std::string& speakerFile, const Stretch& s, double hz) {
  const Wav w = ReadWav(speakerFile);
  const size_t rate = static_cast<size_t>(w.rate);
  ASSERT_GT(s.to, s.from + rate) << "less than a second of audio";
  const ToneMeasure m = MeasureTone(w, s.from, s.to, hz);
  EXPECT_GT(m.snrDb, 25) << m.levelDb << " dBFS over " << m.blocks << " blocks";
  EXPECT_GT(m.levelDb, -16) << m.snrDb << " dB SNR";
  EXPECT_LT(m.levelDb, -3) << m.snrDb << " dB SNR";
}

// The held party hears the hold music, not the holder's tone.
inline void ExpectMusicInsteadOf(const std::string& speakerFile, const Stretch& s, double hz) {
  const Wav w = ReadWav(speakerFile);
  EXPECT_GT(RmsDb(w, s.from, s.to), -45) << "the held party hears something";
  EXPECT_LT(MeasureTone(w, s.from, s.to, hz).snrDb, 3) << "and it is not the holder's microphone";
}

}  // namespace telvano::e2e
