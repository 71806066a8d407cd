#include "media/codec/g711.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace telvano {
namespace {

// Magnitude of x as unsigned, well defined for INT32_MIN as well.
inline uint32_t Magnitude(int32_t x) {
  uint32_t u = static_cast<uint32_t>(x);
  return x < 0 ? 0u - u : u;
}

// mu-law: segment s is the largest with m >= 2048 * 2^s - 2112, that is
// with m + 2112 >= 2^(s + 11); the step is the next four bits below the
// leading one of m + 2112. Both depend on (m + 2112) >> 7 only, so the code
// of a positive magnitude comes from a table over that; a negative sample
// has the same code with bit 7 cleared.
constexpr uint32_t kUlawLimit = 0x7ffff - 2112;  // top segment, step 15

constexpr uint8_t UlawPositiveCode(uint32_t biasedHigh) {
  uint32_t biased = biasedHigh << 7;
  uint32_t s = 0;
  while (s < 7 && biased >= (1u << (s + 12))) ++s;
  uint32_t q = (biased >> (s + 7)) & 15;
  return static_cast<uint8_t>(~(s << 4 | q));
}

// A-law: segment 0 covers 0..4095 in steps of 256; segment s >= 1 starts at
// 2^(s + 11) with steps of 2^(s + 7). Both depend on m >> 8 only; a negative
// sample has the same code with bit 7 cleared.
constexpr uint32_t kAlawLimit = 0x7ffff;  // top segment, step 15

constexpr uint8_t AlawPositiveCode(uint32_t high) {
  uint32_t m = high << 8;
  uint32_t s = 0;
  while (s < 7 && m >= (1u << (s + 12))) ++s;
  uint32_t q = (m >> ((s == 0 ? 1 : s) + 7)) & 15;
  return static_cast<uint8_t>((s << 4 | 0x80 | q) ^ 0x55);
}

template <uint8_t (*F)(uint32_t), size_t N>
constexpr std::array<uint8_t, N> MakeCodeTable() {
  std::array<uint8_t, N> t{};
  for (size_t i = 0; i < N; ++i) t[i] = F(static_cast<uint32_t>(i));
  return t;
}

constexpr auto kUlawCodes = MakeCodeTable<UlawPositiveCode, ((kUlawLimit + 2112) >> 7) + 1>();
constexpr auto kAlawCodes = MakeCodeTable<AlawPositiveCode, (kAlawLimit >> 8) + 1>();

// 0x7F for a negative sample, 0xFF otherwise.
inline uint32_t SignMask(int32_t x) { return 0xFFu ^ ((static_cast<uint32_t>(x) >> 31) << 7); }

inline uint8_t UlawCode(int32_t x) {
  uint32_t m = std::min(Magnitude(x), kUlawLimit);
  return static_cast<uint8_t>(kUlawCodes[(m + 2112) >> 7] & SignMask(x));
}

// A-law's sign bit is set for x >= 0, so the mask is the same.
inline uint8_t AlawCode(int32_t x) {
  uint32_t m = std::min(Magnitude(x), kAlawLimit);
  return static_cast<uint8_t>(kAlawCodes[m >> 8] & SignMask(x));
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
