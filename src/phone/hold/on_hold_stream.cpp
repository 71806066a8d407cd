#include "phone/hold/on_hold_stream.h"

#include <algorithm>

namespace telvano {

void OnHoldStream::Enter(Stage stage) {
  stage_ = stage;
  ++changes_;
}

size_t OnHoldStream::Feed(const uint8_t* bytes, size_t count) {
  size_t used = 0;
  while (used < count && stage_ != Stage::kEnded) {
    if (stage_ == Stage::kPayload) {
      size_t n = std::min(remaining_, count - used);
      if (!listener_.OnAudio(bytes + used, n)) {
        Enter(Stage::kEnded);
        return used;
      }
      used += n;
      remaining_ -= n;
      if (remaining_ == 0) Enter(Stage::kHeader);
      continue;
    }
    const size_t want = stage_ == Stage::kReply ? 4 : 3;
    header_[have_++] = bytes[used++];
    if (have_ < want) continue;
    have_ = 0;
    if (stage_ == Stage::kReply) {
      if (header_[0] != 0xFF) {
        Enter(Stage::kEnded);
        return used;
      }
      Enter(Stage::kHeader);
      listener_.OnReply();
      continue;
    }
    size_t length = static_cast<size_t>(header_[1]) | (static_cast<size_t>(header_[2]) << 8);
    if (length > kMaxPacket) {
      Enter(Stage::kEnded);
      return used;
    }
    remaining_ = length;
    // An empty packet carries no audio; the next header is a new stage all
    // the same, with a limit of its own.
    Enter(length > 0 ? Stage::kPayload : Stage::kHeader);
  }
  return used;
}

}  // namespace telvano
