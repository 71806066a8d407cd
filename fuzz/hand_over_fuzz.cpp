// The hand-over block arrives from another process: any bytes of the right
// size must parse without reading outside the block, and the command line
// they carry must run without harm.
#include <cstdint>
#include <vector>

#include "null_command_target.h"
#include "phone/startup/command_line.h"
#include "phone/startup/hand_over.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Spread the input over a block of the one accepted size.
  std::vector<uint8_t> block(telvano::kHandOverBlockSize, 0);
  for (size_t i = 0; i < size && i < block.size(); ++i) block[i] = data[i];
  auto args = telvano::ParseHandOverBlock(block.data(), block.size());
  if (args) {
    telvano::fuzz::NullCommandTarget target;
    telvano::HandleCommandLine(*args, target);
  }
  telvano::ParseHandOverBlock(data, size);
  return 0;
}
