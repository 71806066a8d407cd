#include "support/tone_phase.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace telvano::test {
namespace {

struct BlockFit {
  double phase = 0;
  double amplitude = 0;
  double share = 0;  // part of the block's energy the fitted sine explains
};

// Least squares for a sin(wt) + b cos(wt) + c over samples [from, from + n),
// t being the sample index, so that phases of different blocks compare.
BlockFit FitBlock(std::span<const int16_t> x, size_t from, size_t n, int rate, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, sx = 0, cx = 0, x1 = 0, xx = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double s = std::sin(w * double(i)), c = std::cos(w * double(i)), v = x[i];
    ss += s * s, cc += c * c, sc += s * c, s1 += s, c1 += c;
    sx += s * v, cx += c * v, x1 += v, xx += v * v;
  }
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, double(n)}};
  const double r[3] = {sx, cx, x1};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  BlockFit fit;
  if (std::abs(d) < 1e-12) return fit;
  double coef[3];
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
    coef[k] = det(mk) / d;
  }
  fit.phase = std::atan2(coef[1], coef[0]);
  fit.amplitude = std::hypot(coef[0], coef[1]);
  // Energy of the fitted sine part against the block's energy.
  const double fitted = coef[0] * sx + coef[1] * cx;
  fit.share = xx > 0 ? std::clamp(fitted / xx, 0.0, 1.0) : 0;
  return fit;
}

// A block of the tone with a hole of a few zeros (or any other samples)
// in it is explained less than this by the sine.
constexpr double kLeastShare = 0.9;

double Wrap(double a) {
  while (a > std::numbers::pi) a -= 2 * std::numbers::pi;
  while (a <= -std::numbers::pi) a += 2 * std::numbers::pi;
  return a;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

PhaseContinuity MeasurePhaseContinuity(std::span<const int16_t> samples, int rate, double hz, double limitRad,
                                       int blockMs) {
  PhaseContinuity result;
  const size_t n = static_cast<size_t>(rate) * static_cast<size_t>(blockMs) / 1000;
  if (n < 4) return result;
  std::vector<BlockFit> fits;
  for (size_t at = 0; at + n <= samples.size(); at += n) fits.push_back(FitBlock(samples, at, n, rate, hz));
  result.blocks = fits.size();
  if (fits.empty()) return result;

  std::vector<double> amplitudes, steps;
  for (const BlockFit& f : fits) amplitudes.push_back(f.amplitude);
  for (size_t k = 1; k < fits.size(); ++k) steps.push_back(Wrap(fits[k].phase - fits[k - 1].phase));
  result.amplitude = Median(amplitudes);
  const double drift = Median(steps);

  auto note = [&](size_t block) {
    if (result.at.size() < 20 && (result.at.empty() || result.at.back() != block * n)) result.at.push_back(block * n);
  };
  for (size_t k = 0; k < fits.size(); ++k) {
    result.lowestShare = std::min(result.lowestShare, fits[k].share);
    if (fits[k].amplitude < 0.5 * result.amplitude || fits[k].amplitude > 1.5 * result.amplitude ||
        fits[k].share < kLeastShare) {
      ++result.dropouts;
      note(k);
    }
    if (k == 0) continue;
    const double step = std::abs(Wrap(steps[k - 1] - drift));
    result.largestStep = std::max(result.largestStep, step);
    if (step > limitRad) {
      ++result.steps;
      note(k);
    }
  }
  return result;
}

size_t ToneOnset(std::span<const int16_t> samples, int rate, double hz, size_t blocks) {
  const size_t n = static_cast<size_t>(rate) / 200;
  size_t run = 0;
  for (size_t at = 0; n > 0 && at + n <= samples.size(); at += n) {
    const BlockFit f = FitBlock(samples, at, n, rate, hz);
    // Loud enough to be the tone (not comfort noise) and mostly the tone.
    run = f.amplitude > 500 && f.share > 0.8 ? run + 1 : 0;
    if (run == blocks) return at + n - blocks * n;
  }
  return samples.size();
}

std::string PhaseContinuity::Describe() const {
  std::string s = std::to_string(blocks) + " blocks, amplitude " + std::to_string(static_cast<int>(amplitude)) +
                  ", largest step " + std::to_string(largestStep) + " rad, " + std::to_string(steps) + " steps, " +
                  std::to_string(dropouts) + " dropouts, lowest sine share " + std::to_string(lowestShare);
  if (!at.empty()) {
    s += " at samples";
    for (size_t a : at) s.append(" ").append(std::to_string(a));
  }
  return s;
}

}  // namespace telvano::test
