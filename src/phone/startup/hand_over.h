#pragma once
// The command-line hand-over block a second start sends to the running
// phone: a little-endian 32-bit count (1-128, the program path included)
// followed by 128 slots of 260 bytes, each a zero-terminated string cut to
// 259 characters. The block is always 33284 bytes; any other size is not a
// hand-over.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvano {

inline constexpr size_t kHandOverSlots = 128;
inline constexpr size_t kHandOverSlotSize = 260;
inline constexpr size_t kHandOverBlockSize = 4 + kHandOverSlots * kHandOverSlotSize;  // 33284

// Builds the block from the first 128 strings of `args` (args[0] is the
// program path).
std::vector<uint8_t> BuildHandOverBlock(const std::vector<std::string>& args);

// The strings of a received block, or nothing when its size is wrong. The
// count is taken as min(count, 128); a count below 1 gives the program path
// slot alone. Each slot is read up to its first zero, never past 259 bytes.
std::optional<std::vector<std::string>> ParseHandOverBlock(const uint8_t* data, size_t size);

}  // namespace telvano
