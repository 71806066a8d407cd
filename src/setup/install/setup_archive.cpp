/*
 * Packs and reads the tail that makes a program image a setup file. BuildArchiveTail writes the
 * items, their sizes, the byte sum and the marker; ReadArchiveDirectory takes the numbers back
 * from fixed offsets and checks the marker and the total, but leaves comparing the byte sum to its
 * callers.
 */
#include "setup/install/setup_archive.h"

namespace telvano::install {

uint32_t ReadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void AppendWord(std::string& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
}

uint32_t AddToByteSum(uint32_t sum, std::span<const uint8_t> data) {
  for (uint8_t b : data) sum += b;
  return sum;
}

std::optional<ArchiveDirectory> ReadArchiveDirectory(std::span<const uint8_t> tail, uint64_t fileSize) {
  if (tail.size() < kTailBytes || fileSize < kTailBytes) return std::nullopt;
  const uint8_t* p = tail.data() + tail.size() - kTailBytes;
  // With 13 items the sizes take bytes 0 to 51, the checksum starts at 52 and the marker at 56.
  if (ReadWord(p + 4 * (kItemCount + 1)) != kInstallerMarker) return std::nullopt;
  ArchiveDirectory d;
  for (size_t i = 0; i < kItemCount; ++i) {
    d.sizes.push_back(ReadWord(p + 4 * i));
    // The total is 64 bits wide, so the 32-bit sizes cannot overflow it.
    d.total += d.sizes.back();
  }
  d.checksum = ReadWord(p + 4 * kItemCount);
  // The items lie in front of the directory, item 0 starting at byte 0.
  if (d.total != fileSize - kTailBytes) return std::nullopt;
  return d;
}

std::string BuildArchiveTail(std::span<const uint8_t> programImage, const std::vector<std::string>& items) {
  std::string out;
  uint32_t sum = AddToByteSum(0, programImage);
  for (size_t i = 1; i < items.size(); ++i) {
    out += items[i];
    sum = AddToByteSum(sum, {reinterpret_cast<const uint8_t*>(items[i].data()), items[i].size()});
  }
  AppendWord(out, static_cast<uint32_t>(programImage.size()));
  // An item missing at the end of the list gets size 0. The list must not exceed kItemCount, or
  // bytes would be appended that no size accounts for.
  for (size_t i = 1; i < kItemCount; ++i) AppendWord(out, i < items.size() ? static_cast<uint32_t>(items[i].size()) : 0);
  AppendWord(out, sum);
  AppendWord(out, kInstallerMarker);
  return out;
}

}  // namespace telvano::install
