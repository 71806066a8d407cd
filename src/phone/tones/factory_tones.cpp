#include "phone/tones/factory_tones.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <filesystem>
#include <fstream>

namespace telvano {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = kFactoryToneRate;
constexpr double kRampSeconds = 0.005;

size_t Frames(double seconds) { return static_cast<size_t>(std::lround(seconds * kRate)); }

// Adds a burst of the sum of `hz` (each at `amplitude` of full scale),
// with short ramps at both ends, at `start` seconds.
void AddBurst(std::vector<double>& out, double start, double seconds, std::initializer_list<double> hz,
              double amplitude, bool ramps = true) {
  const size_t first = Frames(start);
  const size_t n = Frames(seconds);
  if (out.size() < first + n) out.resize(first + n, 0.0);
  const size_t ramp = ramps ? Frames(kRampSeconds) : 0;
  for (size_t i = 0; i < n; ++i) {
    double env = 1.0;
    if (ramp) {
      if (i < ramp) env = static_cast<double>(i) / ramp;
      if (n - 1 - i < ramp) env = std::min(env, static_cast<double>(n - 1 - i) / ramp);
    }
    double v = 0;
    for (double f : hz) v += std::sin(2 * kPi * f * static_cast<double>(i) / kRate);
    out[first + i] += amplitude * env * v;
  }
}

// A soft bell: a sine with a little of its octave, a 10 ms attack and an
// exponential decay.
void AddBell(std::vector<double>& out, double start, double seconds, double hz, double amplitude, double decay) {
  const size_t first = Frames(start);
  const size_t n = Frames(seconds);
  if (out.size() < first + n) out.resize(first + n, 0.0);
  const size_t attack = Frames(0.01);
  const size_t tail = Frames(0.02);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double env = std::exp(-t / decay);
    if (i < attack) env *= static_cast<double>(i) / attack;
    if (n - 1 - i < tail) env *= static_cast<double>(n - 1 - i) / tail;
    const double v = std::sin(2 * kPi * hz * t) + 0.25 * std::sin(4 * kPi * hz * t);
    out[first + i] += amplitude * env * v / 1.25;
  }
}

void Pad(std::vector<double>& out, double seconds) {
  if (out.size() < Frames(seconds)) out.resize(Frames(seconds), 0.0);
}

std::vector<int16_t> ToPcm(const std::vector<double>& v) {
  std::vector<int16_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    out[i] = static_cast<int16_t>(std::lround(std::clamp(v[i], -1.0, 1.0) * 32767.0));
  }
  return out;
}

double Note(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

const std::vector<std::string>& FactoryToneNames() {
  static const std::vector<std::string> names{"Ringing", "Calling", "Busy", "Dialtone", "Hold", "Test"};
  return names;
}

std::vector<int16_t> FactoryToneSamples(std::string_view name) {
  std::vector<double> v;
  if (name == "Ringing") {
    AddBurst(v, 0.0, 0.4, {400, 450}, 0.2);
    AddBurst(v, 0.6, 0.4, {400, 450}, 0.2);
    Pad(v, 1.0);
  } else if (name == "Calling") {
    AddBurst(v, 0.0, 2.0, {440, 480}, 0.15);
    Pad(v, 5.0);
  } else if (name == "Busy") {
    for (int i = 0; i < 4; ++i) AddBurst(v, i * 1.0, 0.5, {425}, 0.3);
    Pad(v, 4.0);
  } else if (name == "Dialtone") {
    // Both frequencies complete whole cycles in a second: the loop is seamless.
    AddBurst(v, 0.0, 2.0, {350, 440}, 0.15, false);
  } else if (name == "Hold") {
    // Two bars in C major, quarter notes at 100 beats a minute, and the
    // chords' roots an octave lower under each half bar.
    const int melody[] = {3, 7, 10, 7, 8, 12, 15, 12, 10, 7, 3, 7, 5, 10, 2, 3};
    const int bass[] = {-21, -21, -16, -16, -21, -21, -14, -21};
    const double beat = 0.6;
    for (size_t i = 0; i < std::size(melody); ++i) AddBell(v, i * beat, beat * 1.6, Note(melody[i]), 0.22, 0.35);
    for (size_t i = 0; i < std::size(bass); ++i) AddBell(v, i * 2 * beat, beat * 2.0, Note(bass[i]), 0.12, 0.6);
    // Ring-out of the last notes folds back to the start so the loop is even.
    const size_t length = Frames(std::size(melody) * beat);
    for (size_t i = length; i < v.size(); ++i) v[i - length] += v[i];
    v.resize(length);
  } else if (name == "Test") {
    for (int rep = 0; rep < 2; ++rep) {
      const double t0 = rep * 1.5;
      AddBell(v, t0 + 0.0, 0.9, Note(3), 0.3, 0.3);   // C5
      AddBell(v, t0 + 0.25, 0.9, Note(7), 0.3, 0.3);  // E5
      AddBell(v, t0 + 0.5, 0.9, Note(10), 0.3, 0.3);  // G5
    }
    Pad(v, 3.0);
  } else {
    return {};
  }
  return ToPcm(v);
}

std::vector<int16_t> KeyClickSamples() {
  std::vector<double> v(Frames(0.012), 0.0);
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    v[i] = 0.35 * std::exp(-t / 0.003) * std::sin(2 * kPi * 1800 * t);
  }
  return ToPcm(v);
}

std::string EncodeWave(const std::vector<int16_t>& samples, int sampleRate) {
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::string s;
  s.reserve(44 + dataBytes);
  s += "RIFF";
  PutLe(s, 36 + dataBytes, 4);
  s += "WAVEfmt ";
  PutLe(s, 16, 4);
  PutLe(s, 1, 2);  // PCM
  PutLe(s, 1, 2);  // mono
  PutLe(s, static_cast<uint32_t>(sampleRate), 4);
  PutLe(s, static_cast<uint32_t>(sampleRate) * 2, 4);
  PutLe(s, 2, 2);
  PutLe(s, 16, 2);
  s += "data";
  PutLe(s, dataBytes, 4);
  for (int16_t x : samples) PutLe(s, static_cast<uint16_t>(x), 2);
  return s;
}

std::vector<std::string> InstallFactoryTones(const std::string& folder, std::vector<std::string>* failed) {
  std::vector<std::string> written;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (const auto& name : FactoryToneNames()) {
    const std::filesystem::path path = std::filesystem::path(folder) / (name + ".wav");
    if (std::filesystem::exists(path, ec)) continue;
    // Written beside and renamed, so a file is either whole or absent.
    const std::filesystem::path partial = path.string() + ".part";
    bool ok = false;
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      const std::string bytes = EncodeWave(FactoryToneSamples(name), kFactoryToneRate);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      ok = static_cast<bool>(out);
    }
    if (ok) {
      std::filesystem::rename(partial, path, ec);
      ok = !ec;
    }
    if (ok) {
      written.push_back(name);
    } else {
      std::filesystem::remove(partial, ec);
      if (failed) failed->push_back(path.string());
    }
  }
  return written;
}

}  // namespace telvano
