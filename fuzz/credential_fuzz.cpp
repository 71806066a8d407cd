// Stored credential values are read from hive files, so their decoding is
// outside input: Base64 must reject what it cannot decode exactly, and
// turning back a stored value never fails hard, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/crypto/credential_protection.h"

namespace {
const std::string& KeyFile() {
  static std::string dir;
  static const std::string path = [] {
    dir = (std::filesystem::temp_directory_path() / "telvano-fuzz-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(dir); });
    return dir + "/user.key";
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (std::optional<std::string> bytes = telvano::platform::Base64Decode(text)) {
    if (telvano::platform::Base64Encode(*bytes) != text) std::abort();
  }
  std::optional<std::string> plain = telvano::platform::UnprotectText(KeyFile(), text);
  // Protect and turn back: the text comes back unchanged.
  std::optional<std::string> stored = telvano::platform::ProtectText(KeyFile(), text);
  if (!stored || telvano::platform::UnprotectText(KeyFile(), *stored) != text) std::abort();
  (void)plain;
  return 0;
}
