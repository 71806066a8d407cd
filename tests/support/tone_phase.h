#pragma once
// Sample continuity of a steady tone, judged as a signal: a sine of the
// known frequency is fitted to every short block (5 ms by default) with the
// block's own sample times. While the samples follow each other without a
// gap, the fitted phase is the same in every block; samples dropped,
// repeated or pushed apart by a hole move it. A block that the sine does
// not explain (zeros or other samples spliced in) counts too: a shift by
// whole periods leaves the phase as it was (1 ms of a 1 kHz tone), but not
// the hole that made it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace telvano::test {

struct PhaseContinuity {
  size_t blocks = 0;        // blocks fitted
  double amplitude = 0;     // median fitted amplitude
  double largestStep = 0;   // radians, largest phase step between neighbouring blocks
  size_t steps = 0;         // phase steps above the limit
  size_t dropouts = 0;      // blocks off the median amplitude by half, or less than 90 % sine
  double lowestShare = 1;   // smallest part of a block's energy the sine explains
  std::vector<size_t> at;   // first sample of the blocks that stepped or dropped (at most 20)

  bool Continuous() const { return blocks > 0 && steps == 0 && dropouts == 0; }
  // "N blocks, largest step X rad, S steps, D dropouts at ...", for failure messages.
  std::string Describe() const;
};

// Fits `hz` to consecutive blocks of `blockMs` milliseconds of `samples`
// (taken at `rate`). A steady frequency offset between the tone and the
// sample clock is taken out (the median step); what remains above
// `limitRad` is a step.
PhaseContinuity MeasurePhaseContinuity(std::span<const int16_t> samples, int rate, double hz, double limitRad = 0.3,
                                       int blockMs = 5);

// The first sample of the first run of `blocks` 5 ms blocks in which `hz`
// carries most of the power above a quiet floor; samples.size() when there
// is none.
size_t ToneOnset(std::span<const int16_t> samples, int rate, double hz, size_t blocks = 10);

}  // namespace telvano::test
