#pragma once
// Integer three-band split of 8000 Hz audio, one sample at a time.
//
// The input first loses its DC; what remains is cut into a low band (a
// one-pole low-pass with coefficient 1/8), a middle band (the difference
// between a wider low-pass with coefficient 3/8 and the low band) and a high
// band (the rest). The three bands add up exactly to the DC-free input, so
// gating them with unity gains gives the input back.

#include <cstdint>

namespace telvano {

enum BandIndex : int {
  kBandHigh = 0,  // stored as band 1
  kBandMiddle = 1,
  kBandLow = 2,  // stored as band 3
};
inline constexpr int kBandCount = 3;

struct BandSample {
  int32_t band[kBandCount];  // indexed by BandIndex
};

class BandSplitter {
 public:
  BandSample Split(int32_t x) {
    const int32_t a = x - (s2_ >> 5);
    s2_ += a;
    s1_ += a;
    const int32_t low = s1_ >> 3;
    s1_ -= low;
    s0_ += a;
    const int32_t l2 = (s0_ >> 3) * 3;
    s0_ -= l2;
    BandSample out;
    out.band[kBandLow] = low;
    out.band[kBandMiddle] = l2 - low;
    out.band[kBandHigh] = a - l2;
    return out;
  }

 private:
  int32_t s0_ = 0;
  int32_t s1_ = 0;
  int32_t s2_ = 0;
};

// Q24 product of a sample and a gain (2^24 = unity), formed from 12-bit
// halves so that no intermediate leaves 32 bits; the product of the two low
// halves is dropped.
inline int32_t MulQ24(int32_t x, int32_t g) {
  const int32_t xh = x >> 12;
  const int32_t gh = g >> 12;
  return xh * gh + (((x & 0xFFF) * gh) >> 12) + (((g & 0xFFF) * xh) >> 12);
}

}  // namespace telvano
