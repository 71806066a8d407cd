// The hand-over block arrives from another process: any bytes of the right
// size must parse without reading outside the block, and the command line
// they carry must run without harm.
#include <cstdint>
#include <vector>

#include "phone/startup/command_line.h"
#include "phone/startup/hand_over.h"

namespace {
struct NullTarget : telvano::CommandTarget {
  void DialNumber(const std::string&) override {}
  void HangUp() override {}
  void AnswerRinging() override {}
  void Hold() override {}
  void PickUpOffHold() override {}
  void SendDigits(const std::string&) override {}
  void ClosePhone() override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Spread the input over a block of the one accepted size.
  std::vector<uint8_t> block(telvano::kHandOverBlockSize, 0);
  for (size_t i = 0; i < size && i < block.size(); ++i) block[i] = data[i];
  auto args = telvano::ParseHandOverBlock(block.data(), block.size());
  if (args) {
    NullTarget target;
    telvano::HandleCommandLine(*args, target);
  }
  telvano::ParseHandOverBlock(data, size);
  return 0;
}
