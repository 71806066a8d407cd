#include "media/codec/gsm0610.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telvano {
namespace {

// ---------------------------------------------------------------------------
// The standard's basic arithmetic on 16-bit words and 32-bit longs.

// Saturation to a word; overflow is rare, so the check is a predictable
// branch rather than two selects.
inline int16_t Sat(int32_t v) {
  int16_t r = static_cast<int16_t>(v);
  if (r == v) [[likely]] return r;
  return v > 0 ? 32767 : -32768;
}
inline int16_t Add(int a, int b) { return Sat(a + b); }
inline int16_t Sub(int a, int b) { return Sat(a - b); }
// (a * b) >> 15 and its rounded form. The standard saturates the single
// case -32768 * -32768; every caller here has one operand that cannot be
// -32768 (reflection coefficients and gains are limited to +-32767, the
// table factors are positive), so the products always fit a word.
inline int16_t Mult(int a, int b) { return static_cast<int16_t>((a * b) >> 15); }
inline int16_t MultR(int a, int b) { return static_cast<int16_t>((a * b + 16384) >> 15); }
inline int Abs(int a) { return a < 0 ? (a == -32768 ? 32767 : -a) : a; }
// Left shifts that bring a positive long into [2^30, 2^31).
inline int Norm(int32_t a) { return std::countl_zero(static_cast<uint32_t>(a)) - 1; }

// Q15 quotient num / denum for 0 <= num <= denum, denum > 0.
inline int16_t Div(int num, int denum) {
  if (num == 0) return 0;
  int32_t lnum = num;
  int div = 0;
  for (int k = 0; k < 15; ++k) {
    div <<= 1;
    lnum <<= 1;
    if (lnum >= denum) {
      lnum -= denum;
      ++div;
    }
  }
  return static_cast<int16_t>(div);
}

// ---------------------------------------------------------------------------
// Tables.

constexpr int16_t kLarA[8] = {20480, 20480, 20480, 20480, 13964, 15360, 8534, 9036};
constexpr int16_t kLarB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr int16_t kLarMic[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr int16_t kLarMac[8] = {31, 31, 15, 15, 7, 7, 3, 3};
constexpr int16_t kLarInvA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};
constexpr int16_t kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};
constexpr int16_t kDlb[4] = {6554, 16384, 26214, 32767};
constexpr int16_t kQlb[4] = {3277, 11469, 21299, 32767};
constexpr int16_t kNrFac[8] = {29128, 26215, 23832, 21846, 20165, 18725, 17476, 16384};
constexpr int16_t kFac[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};

struct FrameParams {
  int16_t larc[8];
  int16_t nc[4];
  int16_t bc[4];
  int16_t mc[4];
  int16_t xmaxc[4];
  int16_t xmc[4][13];
};

// ---------------------------------------------------------------------------
// LAR decoding, interpolation and conversion to reflection coefficients,
// shared by both directions.

void DecodeLars(const int16_t* larc, int16_t* larpp) {
  for (int i = 0; i < 8; ++i) {
    int temp1 = Add(larc[i], kLarMic[i]) << 10;
    temp1 = Sub(temp1, kLarB[i] * 2);
    temp1 = MultR(kLarInvA[i], temp1);
    larpp[i] = Add(temp1, temp1);
  }
}

// Interpolated LARs of the four segments of a frame (samples 0..12, 13..26,
// 27..39, 40..159), already converted to reflection coefficients.
void SegmentCoefficients(const int16_t* prev, const int16_t* cur, int16_t rp[4][8]) {
  for (int i = 0; i < 8; ++i) {
    int16_t larp[4];
    larp[0] = Add(Add(prev[i] >> 2, cur[i] >> 2), prev[i] >> 1);
    larp[1] = Add(prev[i] >> 1, cur[i] >> 1);
    larp[2] = Add(Add(prev[i] >> 2, cur[i] >> 2), cur[i] >> 1);
    larp[3] = cur[i];
    for (int j = 0; j < 4; ++j) {
      int temp = Abs(larp[j]);
      if (temp < 11059) temp <<= 1;
      else if (temp < 20070) temp += 11059;
      else temp = Add(temp >> 2, 26112);
      rp[j][i] = static_cast<int16_t>(larp[j] < 0 ? -temp : temp);
    }
  }
}

constexpr int kSegmentStart[5] = {0, 13, 27, 40, 160};

// ---------------------------------------------------------------------------
// RPE helpers.

void XmaxcToExpMant(int xmaxc, int& exp, int& mant) {
  exp = 0;
  if (xmaxc > 15) exp = (xmaxc >> 3) - 1;
  mant = xmaxc - (exp << 3);
  if (mant == 0) {
    exp = -4;
    mant = 7;
  } else {
    while (mant <= 7) {
      mant = mant << 1 | 1;
      --exp;
    }
    mant -= 8;
  }
}

// APCM inverse quantisation of 13 pulses.
void InverseQuantise(const int16_t* xmc, int mant, int exp, int16_t* xmp) {
  int temp1 = kFac[mant];
  int temp2 = 6 - exp;  // 0..10
  int temp3 = temp2 > 0 ? 1 << (temp2 - 1) : 0;
  for (int i = 0; i < 13; ++i) {
    int temp = ((xmc[i] << 1) - 7) << 12;
    temp = MultR(temp1, temp);
    temp = Add(temp, temp3);
    xmp[i] = static_cast<int16_t>(temp >> temp2);
  }
}

// ---------------------------------------------------------------------------
// Bit packing.

class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  void Put(unsigned value, int bits) {
    acc_ = acc_ << bits | (value & ((1u << bits) - 1));
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      *out_++ = static_cast<uint8_t>(acc_ >> count_);
    }
  }

 private:
  uint8_t* out_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

class BitReader {
 public:
  explicit BitReader(const uint8_t* in) : in_(in) {}
  int Get(int bits) {
    while (count_ < bits) {
      acc_ = acc_ << 8 | *in_++;
      count_ += 8;
    }
    count_ -= bits;
    return static_cast<int>((acc_ >> count_) & ((1u << bits) - 1));
  }

 private:
  const uint8_t* in_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

void Pack(const FrameParams& p, uint8_t* out) {
  BitWriter w(out);
  w.Put(0xD, 4);
  for (int i = 0; i < 8; ++i) w.Put(static_cast<unsigned>(p.larc[i]), kLarBits[i]);
  for (int j = 0; j < 4; ++j) {
    w.Put(static_cast<unsigned>(p.nc[j]), 7);
    w.Put(static_cast<unsigned>(p.bc[j]), 2);
    w.Put(static_cast<unsigned>(p.mc[j]), 2);
    w.Put(static_cast<unsigned>(p.xmaxc[j]), 6);
    for (int i = 0; i < 13; ++i) w.Put(static_cast<unsigned>(p.xmc[j][i]), 3);
  }
}

void Unpack(const uint8_t* in, FrameParams& p) {
  BitReader r(in);
  r.Get(4);  // signature, not checked
  for (int i = 0; i < 8; ++i) p.larc[i] = static_cast<int16_t>(r.Get(kLarBits[i]));
  for (int j = 0; j < 4; ++j) {
    p.nc[j] = static_cast<int16_t>(r.Get(7));
    p.bc[j] = static_cast<int16_t>(r.Get(2));
    p.mc[j] = static_cast<int16_t>(r.Get(2));
    p.xmaxc[j] = static_cast<int16_t>(r.Get(6));
    for (int i = 0; i < 13; ++i) p.xmc[j][i] = static_cast<int16_t>(r.Get(3));
  }
}

// ---------------------------------------------------------------------------
// Encoder.

// LPC analysis of the frame: autocorrelation, Schur recursion, LARs and their
// coding. `s` is rescaled in place exactly as the standard does it.
void LpcAnalysis(int16_t* s, int16_t* larc) {
  // Autocorrelation with dynamic scaling.
  int smax = 0;
  for (int k = 0; k < 160; ++k) smax = std::max(smax, Abs(s[k]));
  int scalauto = smax == 0 ? 0 : 4 - Norm(smax << 16);
  if (scalauto > 0) {
    int factor = 16384 >> (scalauto - 1);
    for (int k = 0; k < 160; ++k) s[k] = MultR(s[k], factor);
  }
  int32_t lacf[9];
  for (int k = 0; k < 9; ++k) {
    int32_t sum = 0;
    for (int i = k; i < 160; ++i) sum += s[i] * s[i - k];
    lacf[k] = sum << 1;
  }
  if (scalauto > 0) {
    for (int k = 0; k < 160; ++k) s[k] = static_cast<int16_t>(s[k] << scalauto);
  }

  // Reflection coefficients (Schur recursion).
  int16_t r[8] = {};
  if (lacf[0] != 0) {
    int temp = Norm(lacf[0]);
    int16_t acf[9], p[9], k[9];
    for (int i = 0; i < 9; ++i) acf[i] = static_cast<int16_t>((lacf[i] << temp) >> 16);
    for (int i = 1; i < 8; ++i) k[i] = acf[i];
    for (int i = 0; i < 9; ++i) p[i] = acf[i];
    for (int n = 1; n <= 8; ++n) {
      int a = Abs(p[1]);
      if (p[0] < a) break;  // the remaining coefficients stay 0
      int16_t rn = Div(a, p[0]);
      if (p[1] > 0) rn = static_cast<int16_t>(-rn);
      r[n - 1] = rn;
      if (n == 8) break;
      p[0] = Add(p[0], MultR(p[1], rn));
      for (int m = 1; m <= 8 - n; ++m) {
        p[m] = Add(p[m + 1], MultR(k[m], rn));
        k[m] = Add(k[m], MultR(p[m + 1], rn));
      }
    }
  }

  // Log-area ratios, quantised and coded.
  for (int i = 0; i < 8; ++i) {
    int temp = Abs(r[i]);
    if (temp < 22118) temp >>= 1;
    else if (temp < 31130) temp -= 11059;
    else temp = (temp - 26112) << 2;
    int lar = r[i] < 0 ? -temp : temp;
    int c = Mult(kLarA[i], lar);
    c = Add(c, kLarB[i]);
    c = Add(c, 256);
    c >>= 9;
    c = std::clamp<int>(c, kLarMic[i], kLarMac[i]);
    larc[i] = static_cast<int16_t>(c - kLarMic[i]);
  }
}

// Short-term analysis (lattice) filter over samples [begin, end) of s.
void ShortTermAnalysis(int16_t* u, const int16_t* rp, int16_t* s, int begin, int end) {
  for (int k = begin; k < end; ++k) {
    int di = s[k];
    int sav = di;
    for (int i = 0; i < 8; ++i) {
      int ui = u[i];
      int rpi = rp[i];
      u[i] = static_cast<int16_t>(sav);
      sav = Add(ui, MultR(rpi, di));
      di = Add(di, MultR(rpi, ui));
    }
    s[k] = static_cast<int16_t>(di);
  }
}

// Long-term analysis of one sub-frame: lag Nc and gain code bc.
// `dp` points just past the 120 samples of residual history.
void LtpParameters(const int16_t* d, const int16_t* dp, int16_t& ncOut, int16_t& bcOut) {
  int dmax = 0;
  for (int k = 0; k < 40; ++k) dmax = std::max(dmax, Abs(d[k]));
  int temp = dmax == 0 ? 0 : Norm(dmax << 16);
  int scal = temp > 6 ? 0 : 6 - temp;

  int16_t wt[40];
  for (int k = 0; k < 40; ++k) wt[k] = static_cast<int16_t>(d[k] >> scal);

  // Cross-correlation with every lag 40..120; the first maximum wins.
  // Products fit: |wt| < 2^9, so 40 of them stay well inside 32 bits and
  // the order of summation does not matter.
  int32_t lmax = 0;
  int nc = 40;
#if defined(__SSE2__)
  __m128i w[5];
  for (int i = 0; i < 5; ++i) w[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wt + 8 * i));
  for (int lambda = 40; lambda <= 120; ++lambda) {
    const int16_t* h = dp - lambda;
    __m128i acc = _mm_madd_epi16(w[0], _mm_loadu_si128(reinterpret_cast<const __m128i*>(h)));
    for (int i = 1; i < 5; ++i)
      acc = _mm_add_epi32(acc, _mm_madd_epi16(w[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 8 * i))));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    int32_t sum = _mm_cvtsi128_si32(acc);
    if (sum > lmax) {
      nc = lambda;
      lmax = sum;
    }
  }
#else
  for (int lambda = 40; lambda <= 120; ++lambda) {
    const int16_t* h = dp - lambda;
    int32_t sum = 0;
    for (int k = 0; k < 40; ++k) sum += wt[k] * h[k];
    if (sum > lmax) {
      nc = lambda;
      lmax = sum;
    }
  }
#endif
  ncOut = static_cast<int16_t>(nc);
  lmax <<= 1;
  lmax >>= (6 - scal);

  int32_t lpower = 0;
  for (int k = 0; k < 40; ++k) {
    int32_t t = dp[k - nc] >> 3;
    lpower += t * t;
  }
  lpower <<= 1;

  if (lmax <= 0) {
    bcOut = 0;
    return;
  }
  if (lmax >= lpower) {
    bcOut = 3;
    return;
  }
  int n = Norm(lpower);
  int rr = (lmax << n) >> 16;
  int ss = (lpower << n) >> 16;
  int bc = 0;
  while (bc <= 2 && rr > Mult(ss, kDlb[bc])) ++bc;
  bcOut = static_cast<int16_t>(bc);
}

// RPE coding of one sub-frame's long-term residual e[0..39]; e is replaced
// by the decoded pulse train ep.
void RpeEncode(int16_t* e, int16_t& xmaxcOut, int16_t& mcOut, int16_t* xmc) {
  // Weighting filter (block filter of 11 taps, symmetric).
  constexpr int kH[11] = {-134, -374, 0, 2054, 5741, 8192, 5741, 2054, 0, -374, -134};
  int16_t padded[50] = {};
  std::memcpy(padded + 5, e, 40 * sizeof(int16_t));
  int16_t x[40];
  for (int k = 0; k < 40; ++k) {
    int32_t sum = 4096;
    for (int i = 0; i < 11; ++i) sum += padded[k + i] * kH[i];
    x[k] = Sat(sum >> 13);
  }

  // Grid selection.
  int mc = 0;
  int32_t em = 0;
  for (int m = 0; m < 4; ++m) {
    int32_t sum = 0;
    for (int i = 0; i < 13; ++i) {
      int t = x[m + 3 * i] >> 2;
      sum += t * t;
    }
    sum <<= 1;
    if (m == 0 || sum > em) {
      mc = m;
      em = sum;
    }
  }
  int16_t xm[13];
  for (int i = 0; i < 13; ++i) xm[i] = x[mc + 3 * i];

  // APCM quantisation.
  int xmax = 0;
  for (int i = 0; i < 13; ++i) xmax = std::max(xmax, Abs(xm[i]));
  int exp = 0;
  int temp = xmax >> 9;
  bool itest = false;
  for (int i = 0; i < 6; ++i) {
    itest |= temp <= 0;
    temp >>= 1;
    if (!itest) ++exp;
  }
  int xmaxc = Add(xmax >> (exp + 5), exp << 3);
  int mant;
  XmaxcToExpMant(xmaxc, exp, mant);
  int temp1 = 6 - exp;
  int temp2 = kNrFac[mant];
  for (int i = 0; i < 13; ++i) {
    int t = static_cast<int16_t>(xm[i] << temp1);
    t = Mult(t, temp2);
    xmc[i] = static_cast<int16_t>((t >> 12) + 4);
  }

  // Decoded pulses on the grid.
  int16_t xmp[13];
  InverseQuantise(xmc, mant, exp, xmp);
  std::memset(e, 0, 40 * sizeof(int16_t));
  for (int i = 0; i < 13; ++i) e[mc + 3 * i] = xmp[i];

  xmaxcOut = static_cast<int16_t>(xmaxc);
  mcOut = static_cast<int16_t>(mc);
}

void EncodeWorking(GsmEncoderState& st, int16_t* s, uint8_t* out) {
  FrameParams p;
  LpcAnalysis(s, p.larc);

  int16_t larpp[8];
  DecodeLars(p.larc, larpp);
  int16_t rp[4][8];
  SegmentCoefficients(st.larppPrev, larpp, rp);
  for (int j = 0; j < 4; ++j) ShortTermAnalysis(st.u, rp[j], s, kSegmentStart[j], kSegmentStart[j + 1]);
  std::memcpy(st.larppPrev, larpp, sizeof larpp);

  // History of the reconstructed residual followed by the current sub-frame.
  int16_t dp[160];
  std::memcpy(dp, st.dp, sizeof st.dp);
  int16_t* cur = dp + 120;
  for (int j = 0; j < 4; ++j) {
    const int16_t* d = s + 40 * j;
    LtpParameters(d, cur, p.nc[j], p.bc[j]);
    int bp = kQlb[p.bc[j]];
    int16_t e[40], dpp[40];
    for (int k = 0; k < 40; ++k) {
      dpp[k] = MultR(bp, cur[k - p.nc[j]]);
      e[k] = Sub(d[k], dpp[k]);
    }
    RpeEncode(e, p.xmaxc[j], p.mc[j], p.xmc[j]);
    for (int k = 0; k < 40; ++k) cur[k] = Add(e[k], dpp[k]);
    // Slide the history by one sub-frame.
    std::memmove(dp, dp + 40, 120 * sizeof(int16_t));
  }
  std::memcpy(st.dp, dp, sizeof st.dp);
  Pack(p, out);
}

// ---------------------------------------------------------------------------
// Decoder.

void DecodeWorking(const uint8_t* bytes, GsmDecoderState& st, int16_t* sr) {
  FrameParams p;
  Unpack(bytes, p);

  int16_t drp[160];
  std::memcpy(drp, st.drp, sizeof st.drp);
  int16_t* cur = drp + 120;
  int16_t wt[160];
  for (int j = 0; j < 4; ++j) {
    int exp, mant;
    XmaxcToExpMant(p.xmaxc[j], exp, mant);
    int16_t xmp[13];
    InverseQuantise(p.xmc[j], mant, exp, xmp);
    int16_t erp[40] = {};
    for (int i = 0; i < 13; ++i) erp[p.mc[j] + 3 * i] = xmp[i];

    int nr = p.nc[j];
    if (nr < 40 || nr > 120) nr = st.nrp;
    st.nrp = static_cast<int16_t>(nr);
    int brp = kQlb[p.bc[j]];
    for (int k = 0; k < 40; ++k) cur[k] = Add(erp[k], MultR(brp, cur[k - nr]));
    std::memcpy(wt + 40 * j, cur, 40 * sizeof(int16_t));
    std::memmove(drp, drp + 40, 120 * sizeof(int16_t));
  }
  std::memcpy(st.drp, drp, sizeof st.drp);

  int16_t larpp[8];
  DecodeLars(p.larc, larpp);
  int16_t rrp[4][8];
  SegmentCoefficients(st.larppPrev, larpp, rrp);
  std::memcpy(st.larppPrev, larpp, sizeof larpp);

  int16_t* v = st.v;
  for (int j = 0; j < 4; ++j) {
    const int16_t* r = rrp[j];
    for (int k = kSegmentStart[j]; k < kSegmentStart[j + 1]; ++k) {
      int sri = wt[k];
      for (int i = 7; i >= 0; --i) {
        sri = Sub(sri, MultR(r[i], v[i]));
        v[i + 1] = Add(v[i], MultR(r[i], sri));
      }
      v[0] = static_cast<int16_t>(sri);
      sr[k] = static_cast<int16_t>(sri);
    }
  }
}

}  // namespace

void GsmReset(GsmEncoderState& state) { state = GsmEncoderState{}; }

void GsmDecoderReset(GsmDecoderState& state) {
  state = GsmDecoderState{};
  state.nrp = 40;
}

void GsmEncodeWorkingFrame(GsmEncoderState& state, const int16_t* working, uint8_t* out) {
  int16_t s[160];
  std::memcpy(s, working, sizeof s);
  EncodeWorking(state, s, out);
}

void GsmDecodeWorkingFrame(const uint8_t* bytes, GsmDecoderState& state, int16_t* sr) {
  DecodeWorking(bytes, state, sr);
}

void GsmEncodeFrame(GsmEncoderState& state, const int32_t* samples, uint8_t* out) {
  int16_t s[160];
  int64_t acc = state.acc;
  int64_t prevX = state.prevX;
  int64_t prevD = state.prevD;
  for (int k = 0; k < 160; ++k) {
    int64_t x = samples[k];
    // Offset compensation: a high-pass with its pole at 1023/1024.
    acc += (x - prevX) * 1024;
    prevX = x;
    int64_t d = (acc + 512) >> 10;
    acc -= d;
    // Pre-emphasis with 880/1024 and scaling to the working range.
    int64_t e = (d - ((prevD * 880 + 512) >> 10) + 16) >> 5;
    prevD = d;
    s[k] = static_cast<int16_t>(std::clamp<int64_t>(e, -32768, 32767));
  }
  state.acc = acc;
  state.prevX = static_cast<int32_t>(prevX);
  state.prevD = prevD;
  EncodeWorking(state, s, out);
}

void GsmDecodeFrame(const uint8_t* bytes, GsmDecoderState& state, int32_t* out) {
  int16_t sr[160];
  DecodeWorking(bytes, state, sr);
  int64_t y = state.prevY;
  for (int k = 0; k < 160; ++k) {
    // De-emphasis with 880/1024 and scaling to the internal format.
    y = ((y * 880 + 512) >> 10) + 32 * sr[k];
    out[k] = static_cast<int32_t>(y);
  }
  state.prevY = static_cast<int32_t>(y);
}

}  // namespace telvano
