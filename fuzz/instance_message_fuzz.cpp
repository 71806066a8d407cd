// Messages on the single-instance socket come from other processes: any
// bytes, with any claimed size, must be classified without reading outside
// what arrived, and a hand-over must run without harm.
#include <cstdint>
#include <vector>

#include "null_command_target.h"
#include "phone/startup/command_line.h"
#include "phone/startup/hand_over.h"
#include "phone/startup/instance_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto classify = [](const uint8_t* bytes, size_t received, size_t claimed) {
    auto message = telvano::ParseInstanceMessage(bytes, received, claimed);
    if (message.kind == telvano::InstanceMessage::Kind::kHandOver) {
      telvano::fuzz::NullCommandTarget target;
      telvano::HandleCommandLine(message.args, target);
    }
  };
  // As received, and as a cut message that claims a larger size.
  for (size_t claimed : {size, size + 1, size * 2}) classify(data, size, claimed);
  // Padded to the hand-over size, so that the block parser sees the input.
  std::vector<uint8_t> padded(telvano::kHandOverBlockSize, 0);
  for (size_t i = 0; i < size && i < padded.size(); ++i) padded[i] = data[i];
  classify(padded.data(), padded.size(), padded.size());
  return 0;
}
