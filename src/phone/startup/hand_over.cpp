#include "phone/startup/hand_over.h"

#include <algorithm>
#include <cstring>

namespace telvano {

std::vector<uint8_t> BuildHandOverBlock(const std::vector<std::string>& args) {
  std::vector<uint8_t> block(kHandOverBlockSize, 0);
  uint32_t count = static_cast<uint32_t>(std::min(args.size(), kHandOverSlots));
  for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(count >> (8 * i));
  for (size_t i = 0; i < count; ++i) {
    size_t n = std::min(args[i].size(), kHandOverSlotSize - 1);
    std::memcpy(&block[4 + i * kHandOverSlotSize], args[i].data(), n);
  }
  return block;
}

std::optional<std::vector<std::string>> ParseHandOverBlock(const uint8_t* data, size_t size) {
  if (size != kHandOverBlockSize || data == nullptr) return std::nullopt;
  int32_t count = static_cast<int32_t>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                       static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
  count = std::clamp<int32_t>(count, 1, static_cast<int32_t>(kHandOverSlots));
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const char* slot = reinterpret_cast<const char*>(data + 4 + static_cast<size_t>(i) * kHandOverSlotSize);
    args.emplace_back(slot, strnlen(slot, kHandOverSlotSize - 1));
  }
  return args;
}

}  // namespace telvano
