#include "media/codec/g711.h"

#include <array>
#include <bit>

namespace telvano {
namespace {

// Magnitude of x as unsigned, well defined for INT32_MIN as well.
inline uint32_t Magnitude(int32_t x) {
  uint32_t u = static_cast<uint32_t>(x);
  return x < 0 ? 0u - u : u;
}

// mu-law: segment s is the largest with m >= 2048 * 2^s - 2112, that is
// with m + 2112 >= 2^(s + 11); the step is the next four bits below the
// leading one of m + 2112.
inline uint8_t UlawCode(int32_t x) {
  uint32_t sign = x < 0 ? 0x80u : 0u;
  uint32_t m = Magnitude(x);
  if (m > 0x7ffff - 2112) m = 0x7ffff - 2112;  // top segment, step 15
  uint32_t biased = m + 2112;
  uint32_t s = static_cast<uint32_t>(std::bit_width(biased)) - 12;  // 0..7
  uint32_t q = (biased >> (s + 7)) & 15;
  return static_cast<uint8_t>(~(s << 4 | sign | q));
}

// A-law: segment 0 covers 0..4095 in steps of 256; segment s >= 1 starts at
// 2^(s + 11) with steps of 2^(s + 7).
inline uint8_t AlawCode(int32_t x) {
  uint32_t sign = x >= 0 ? 0x80u : 0u;
  uint32_t m = Magnitude(x);
  if (m > 0x7ffff) m = 0x7ffff;  // top segment, step 15
  int w = std::bit_width(m);
  uint32_t s = w > 12 ? static_cast<uint32_t>(w - 12) : 0u;
  uint32_t shift = (s == 0 ? 1u : s) + 7;
  uint32_t q = (m >> shift) & 15;
  return static_cast<uint8_t>((s << 4 | sign | q) ^ 0x55);
}

constexpr int32_t UlawValue(uint8_t k) {
  uint32_t n = static_cast<uint8_t>(~k);
  uint32_t s = (n >> 4) & 7;
  uint32_t q = n & 15;
  int32_t magnitude = static_cast<int32_t>((q << (s + 7)) + 2112 * ((1u << s) - 1));
  return (k & 0x80) ? magnitude : -magnitude;
}

constexpr int32_t AlawValue(uint8_t k) {
  constexpr int32_t kStep[8] = {256, 256, 512, 1024, 2048, 4096, 8192, 16384};
  constexpr int32_t kBase[8] = {128, 4224, 8448, 16896, 33792, 67584, 135168, 270336};
  uint32_t d = k ^ 0x55u;
  uint32_t s = (d >> 4) & 7;
  int32_t q = static_cast<int32_t>(d & 15);
  int32_t magnitude = kStep[s] * q + kBase[s];
  return (k & 0x80) ? magnitude : -magnitude;
}

template <int32_t (*F)(uint8_t)>
constexpr std::array<int32_t, 256> MakeTable() {
  std::array<int32_t, 256> t{};
  for (int k = 0; k < 256; ++k) t[k] = F(static_cast<uint8_t>(k));
  return t;
}

constexpr std::array<int32_t, 256> kUlawTable = MakeTable<UlawValue>();
constexpr std::array<int32_t, 256> kAlawTable = MakeTable<AlawValue>();

}  // namespace

uint8_t UlawEncodeSample(int32_t x) { return UlawCode(x); }
int32_t UlawDecodeSample(uint8_t code) { return kUlawTable[code]; }
uint8_t AlawEncodeSample(int32_t x) { return AlawCode(x); }
int32_t AlawDecodeSample(uint8_t code) { return kAlawTable[code]; }

void UlawEncode(const int32_t* samples, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = UlawCode(samples[i]);
}

void UlawDecode(const uint8_t* bytes, size_t count, int32_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = kUlawTable[bytes[i]];
}

void AlawEncode(const int32_t* samples, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = AlawCode(samples[i]);
}

void AlawDecode(const uint8_t* bytes, size_t count, int32_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = kAlawTable[bytes[i]];
}

}  // namespace telvano
