#include "phone/startup/instance_message.h"

#include "phone/startup/hand_over.h"

namespace telvano {

InstanceMessage ParseInstanceMessage(const uint8_t* data, size_t available, size_t fullSize) {
  InstanceMessage message;
  if (data == nullptr || available < fullSize) return message;
  if (fullSize == 1 && data[0] == kCloseRequestByte) {
    message.kind = InstanceMessage::Kind::kCloseRequest;
    return message;
  }
  auto args = ParseHandOverBlock(data, fullSize);
  if (args) {
    message.kind = InstanceMessage::Kind::kHandOver;
    message.args = std::move(*args);
  }
  return message;
}

std::vector<uint8_t> CloseRequestMessage() { return {kCloseRequestByte}; }

}  // namespace telvano
