// DNS answer messages (SRV and A records) from the name server.
#include <cstdint>
#include <span>

#include "platform/net/resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> message(data, size);
  telvano::platform::ParseSrvAnswer(message);
  telvano::platform::ParseAddressAnswer(message);
  return 0;
}
