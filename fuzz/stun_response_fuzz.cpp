// STUN binding responses from the network: the acceptance check and the
// attribute walk must stay inside the datagram whatever the lengths say.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> datagram(data, size);
  // Match the transaction the input carries, so the walk itself is reached.
  uint32_t counter = 0x12345678;
  if (size >= 12) counter = data[8] | data[9] << 8 | data[10] << 16 | static_cast<uint32_t>(data[11]) << 24;
  auto mapped = telvano::ParseBindingResponse(datagram, counter);
  if (mapped && !telvano::IsBindingResponseFor(datagram, counter)) std::abort();
  telvano::ParseBindingResponse(datagram, 0x12345678);
  return 0;
}
