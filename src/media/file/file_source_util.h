#pragma once
// Helpers shared by the file readers: byte-order reads, file sizes, and a
// source that stands in for a file that cannot be played.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "media/stream/audio_stream.h"

namespace telvano::fileio {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads up to n bytes at `offset`; returns the number read.
inline size_t ReadAt(std::FILE* f, int64_t offset, void* out, size_t n) {
  if (offset < 0 || std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(out, 1, n, f);
}

inline int64_t FileSize(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  long n = std::ftell(f);
  return n < 0 ? 0 : n;
}

// Silence at 11025 Hz mono, peak 0x200000, with the reason in its flags.
class UnplayableSource final : public AudioSource {
 public:
  explicit UnplayableSource(uint8_t reason) : AudioSource(11025, 0x200000, 1) { set_flags(reason); }
  size_t Read(int32_t* frames, size_t count) override {
    if (count) std::memset(frames, 0, count * sizeof(int32_t));
    return count;
  }
  int64_t Position() override { return 0; }
  int64_t End() override { return 0; }
};

}  // namespace telvano::fileio
