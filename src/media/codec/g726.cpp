#include "media/codec/g726.h"

#include <algorithm>
#include <bit>

namespace telvano {
namespace {

// Tables of the 32 kbit/s rate, indexed by the 4-bit code I (sign in bit 3;
// a negative difference is coded as 15 - |I|).
constexpr int16_t kDqln[16] = {-2048, 4, 135, 213, 273, 323, 373, 425,
                               425, 373, 323, 273, 213, 135, 4, -2048};  // RECONST
constexpr int16_t kWi[16] = {-12, 18, 41, 64, 112, 198, 355, 1122,
                             1122, 355, 198, 112, 64, 41, 18, -12};      // FUNCTW
constexpr int16_t kFi[16] = {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0};  // FUNCTF

// Decision levels of QUAN: |I| = number of levels <= DLN.
constexpr int kQuan[7] = {-124, 80, 178, 246, 300, 349, 400};

inline int16_t Wrap16(int v) { return static_cast<int16_t>(v); }

// The standard's 11-bit floating-point form of a 16-bit magnitude with sign
// (FLOATA / FLOATB).
inline int16_t ToFloat(int sign, int mag) {
  int exp = 31 - std::countl_zero(static_cast<unsigned>(mag * 2 + 1));
  int mant = ((mag << 6) >> exp) | (mag == 0) << 5;
  return static_cast<int16_t>(sign << 10 | exp << 6 | mant);
}

// FMULT: product of a 16-bit predictor coefficient and a value in the 11-bit
// floating-point form, as a 16-bit two's complement value. Branch-free: the
// exponent of the coefficient's magnitude is the bit width, taken as the top
// bit of 2 * mag + 1 so that 0 needs no special case.
inline int FloatMul(int an, int fl) {
  int t = an >> 2;
  int neg = t >> 31;
  int anMag = ((t ^ neg) - neg) & 8191;
  int anExp = 31 - std::countl_zero(static_cast<unsigned>(anMag * 2 + 1));
  int anMant = ((anMag << 6) >> anExp) | (anMag == 0) << 5;
  int wExp = anExp + ((fl >> 6) & 15);
  int wMant = ((fl & 63) * anMant + 48) >> 4;
  // (wMant << 7) >> (26 - wExp), or << (wExp - 26) masked to 15 bits.
  int wMag = static_cast<int>((static_cast<uint64_t>(wMant) << (wExp + 7)) >> 26) & 32767;
  int sign = (an < 0) ^ ((fl >> 10) & 1);
  return (wMag ^ -sign) + sign;
}

// QUAN as a table over the range DLN can take: DL is at most 14 * 128 + 127
// and y >> 2 lies within 136 .. 1280.
constexpr int kDlnMin = -1280;
constexpr int kDlnMax = 1919 - 136;
struct QuanTable {
  uint8_t level[kDlnMax - kDlnMin + 1];
  constexpr QuanTable() : level() {
    for (int dln = kDlnMin; dln <= kDlnMax; ++dln) {
      int i = 0;
      for (int l : kQuan) i += dln >= l;
      level[dln - kDlnMin] = static_cast<uint8_t>(i);
    }
  }
};
constexpr QuanTable kQuanTable;

// One step of the algorithm. In encoding mode `input` is the 14-bit sample
// and the code is chosen here; in decoding mode `input` is the code.
// Returns the code (encoding) or the reconstructed signal (decoding).
template <bool kEncode>
inline int Step(G726State& s, int input) {
  // ACCUM: signal estimate.
  int sezi = 0;
  for (int i = 0; i < 6; ++i) sezi += FloatMul(s.b[i], s.dq[i]);
  sezi = Wrap16(sezi);
  int sei = Wrap16(sezi + FloatMul(s.a[1], s.sr[1]) + FloatMul(s.a[0], s.sr[0]));
  int se = sei >> 1;
  int sez = sezi >> 1;

  // LIMA, MIX: quantiser scale factor.
  int al = s.ap >= 256 ? 64 : s.ap >> 2;
  int ylShort = s.yl >> 6;
  int dif = s.yu - ylShort;
  int prod = dif >= 0 ? (dif * al) >> 6 : -((-dif * al) >> 6);
  int y = ylShort + prod;

  int code;
  if constexpr (kEncode) {
    // SUBTA, LOG, SUBTB, QUAN.
    int d = input - se;
    int dqm = d < 0 ? -d : d;
    int exp = 31 - std::countl_zero(static_cast<unsigned>(dqm | 1));
    int mant = ((dqm << 7) >> exp) & 127;
    int dln = (exp << 7) + mant - (y >> 2);
    int i = kQuanTable.level[std::clamp(dln, kDlnMin, kDlnMax) - kDlnMin];
    code = d < 0 ? 15 - i : (i == 0 ? 15 : i);
  } else {
    code = input & 15;
  }

  // RECONST, ADDA, ANTILOG.
  int dqs = code >> 3;
  int dql = kDqln[code] + (y >> 2);
  int dqmag = dql < 0 ? 0 : ((128 + (dql & 127)) << 7) >> (14 - ((dql >> 7) & 15));
  int dq = dqs ? -dqmag : dqmag;

  // ADDB, ADDC.
  int sr = se + dq;
  int dqsez = dq + sez;
  int pk0 = dqsez < 0;
  bool sigpk = dqsez == 0;

  // TRANS: transition detector, with the previous yl and td.
  int ylint = s.yl >> 15;
  int ylfrac = (s.yl >> 10) & 31;
  int thr1 = (32 + ylfrac) << ylint;
  int thr2 = ylint > 9 ? 31 << 10 : thr1;
  int dqthr = (thr2 + (thr2 >> 1)) >> 1;
  bool tr = s.td && dqmag > dqthr;

  // FILTD, LIMB, FILTE: scale factor adaptation.
  int yut = y + ((kWi[code] * 32 - y) >> 5);
  s.yu = static_cast<int16_t>(std::clamp(yut, 544, 5120));
  s.yl = s.yl + s.yu + ((-s.yl) >> 6);

  // UPA2, LIMC, UPA1, LIMD, UPB, TRIGB: predictor adaptation.
  int a2p;
  if (tr) {
    a2p = 0;
    s.a[0] = s.a[1] = 0;
    for (int i = 0; i < 6; ++i) s.b[i] = 0;
  } else {
    int a1 = s.a[0];
    int a2 = s.a[1];
    int pks1 = pk0 ^ s.pk[0];
    int pks2 = pk0 ^ s.pk[1];
    a2p = a2 - (a2 >> 7);
    int a1p = a1 - (a1 >> 8);
    if (!sigpk) {
      int fa1 = std::clamp(pks1 ? a1 : -a1, -8191, 8191);
      a2p += (fa1 >> 5) + (pks2 ? -128 : 128);
      a1p += pks1 ? -192 : 192;
    }
    a2p = std::clamp(a2p, -12288, 12288);
    int a1ul = 15360 - a2p;
    s.a[1] = static_cast<int16_t>(a2p);
    s.a[0] = static_cast<int16_t>(std::clamp(a1p, -a1ul, a1ul));
    // UGB is +-128 by the agreement of the signs of dq and dq[i], 0 when
    // dq is zero; ULB is the leak b >> 8.
    int step = dqmag != 0 ? 128 : 0;
    for (int i = 0; i < 6; ++i) {
      int differ = (dqs ^ (s.dq[i] >> 10)) & 1;
      int b = s.b[i] - (s.b[i] >> 8) + (step ^ -differ) + differ;
      s.b[i] = Wrap16(b);
    }
  }

  // FLOATA, FLOATB and the delays.
  int16_t d0 = s.dq[0], d1 = s.dq[1], d2 = s.dq[2], d3 = s.dq[3], d4 = s.dq[4];
  s.dq[5] = d4;
  s.dq[4] = d3;
  s.dq[3] = d2;
  s.dq[2] = d1;
  s.dq[1] = d0;
  s.dq[0] = ToFloat(dqs, dqmag);
  s.sr[1] = s.sr[0];
  s.sr[0] = ToFloat(sr < 0, (sr < 0 ? -sr : sr) & 32767);
  s.pk[1] = s.pk[0];
  s.pk[0] = static_cast<uint8_t>(pk0);

  // TONE, TRIGB.
  int tdp = a2p < -11776;
  s.td = static_cast<uint8_t>(tr ? 0 : tdp);

  // FILTA, FILTB, SUBTC, FILTC, TRIGB: adaptation speed control.
  int fi = kFi[code];
  s.dms = static_cast<int16_t>(s.dms + ((fi * 512 - s.dms) >> 5));
  s.dml = static_cast<int16_t>(s.dml + ((fi * 2048 - s.dml) >> 7));
  if (tr) {
    s.ap = 256;
  } else {
    int diff = s.dms * 4 - s.dml;
    if (diff < 0) diff = -diff;
    int ax = (y < 1536 || tdp || diff >= (s.dml >> 3)) ? 1 : 0;
    s.ap = static_cast<int16_t>(s.ap + ((ax * 512 - s.ap) >> 4));
  }

  if constexpr (kEncode) {
    return code;
  } else {
    return sr;
  }
}

inline int To14Bit(int32_t x) {
  int64_t v = (static_cast<int64_t>(x) + 32) >> 6;
  return static_cast<int>(std::clamp<int64_t>(v, -8192, 8191));
}

}  // namespace

void G726Reset(G726State& state) {
  state = G726State{};
  state.yl = 34816;
  state.yu = 544;
  for (auto& v : state.dq) v = 32;
  for (auto& v : state.sr) v = 32;
}

uint8_t G726Encode(G726State& state, int32_t sample) {
  return static_cast<uint8_t>(Step<true>(state, To14Bit(sample)));
}

int32_t G726Decode(G726State& state, uint8_t code) {
  return Step<false>(state, code) * 64;
}

void G726EncodeBytes(G726State& state, const int32_t* samples, size_t count, uint8_t* out) {
  size_t pairs = count / 2;
  for (size_t i = 0; i < pairs; ++i) {
    int hi = Step<true>(state, To14Bit(samples[2 * i]));
    int lo = Step<true>(state, To14Bit(samples[2 * i + 1]));
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (count & 1) out[pairs] = static_cast<uint8_t>(Step<true>(state, To14Bit(samples[count - 1])) << 4);
}

void G726DecodeBytes(G726State& state, const uint8_t* bytes, size_t count, int32_t* out) {
  size_t pairs = count / 2;
  for (size_t i = 0; i < pairs; ++i) {
    out[2 * i] = Step<false>(state, bytes[i] >> 4) * 64;
    out[2 * i + 1] = Step<false>(state, bytes[i] & 15) * 64;
  }
  if (count & 1) out[count - 1] = Step<false>(state, bytes[pairs] >> 4) * 64;
}

}  // namespace telvano
