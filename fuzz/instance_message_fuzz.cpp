// Messages on the single-instance socket come from other processes: any
// bytes, with any claimed size, must be classified without reading outside
// what arrived, and a hand-over must run without harm.
#include <cstdint>
#include <vector>

#include "phone/startup/command_line.h"
#include "phone/startup/instance_message.h"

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
  // As received, and as a cut message that claims a larger size.
  for (size_t claimed : {size, size + 1, size * 2}) {
    auto message = telvano::ParseInstanceMessage(data, size, claimed);
    if (message.kind == telvano::InstanceMessage::Kind::kHandOver) {
      NullTarget target;
      telvano::HandleCommandLine(message.args, target);
    }
  }
  // Padded to the hand-over size, so that the block parser sees the input.
  std::vector<uint8_t> padded(33284, 0);
  for (size_t i = 0; i < size && i < padded.size(); ++i) padded[i] = data[i];
  auto message = telvano::ParseInstanceMessage(padded.data(), padded.size(), padded.size());
  if (message.kind == telvano::InstanceMessage::Kind::kHandOver) {
    NullTarget target;
    telvano::HandleCommandLine(message.args, target);
  }
  return 0;
}
