#pragma once
// What a message on the single-instance socket asks of the running phone:
// a hand-over block (exactly 33284 bytes) carries a command line; a single
// close-request byte closes the phone (the private "close now" message);
// anything else, of any other size or value, is not handled.

#include <cstdint>
#include <string>
#include <vector>

namespace telvano {

inline constexpr uint8_t kCloseRequestByte = 0x66;  // low byte of the message number 0x466
// The running phone's one-byte answer once it has handled a hand-over.
inline constexpr uint8_t kHandOverHandledByte = 1;

struct InstanceMessage {
  enum class Kind { kHandOver, kCloseRequest, kIgnored };
  Kind kind = Kind::kIgnored;
  std::vector<std::string> args;  // kHandOver: the strings, program path first
};

// `fullSize` is the size that was sent; `data` holds the first
// min(fullSize, available) of those bytes.
InstanceMessage ParseInstanceMessage(const uint8_t* data, size_t available, size_t fullSize);

// The message that closes the running phone.
std::vector<uint8_t> CloseRequestMessage();

}  // namespace telvano
