// The update host's version answer: any bytes give a version of -1 or at
// least 0, and an information address that is a web address or nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int version = telvano::AvailableVersion(bytes);
  if (version < -1) __builtin_trap();
  const std::string address = telvano::InformationAddress(bytes);
  if (!address.empty() && address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) __builtin_trap();
  if (address.find_first_of("&\r\n") != std::string::npos) __builtin_trap();
  return 0;
}
