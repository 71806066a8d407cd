// A recording's file name is made from the far end's display name and
// number, which its SIP headers carry: whatever bytes they hold, the path
// stays one plain entry of the recordings folder, within the length limits,
// ending in ".wav".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "phone/recording/recording_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to the first zero byte the display name, the rest the number.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t zero = text.find('\0');
  const std::string name = text.substr(0, zero);
  const std::string number = zero == std::string::npos ? std::string() : text.substr(zero + 1);
  const std::string folder = "/nonexistent-telvano-fuzz/recordings";
  const std::string stem = telvano::RecordingFileStem({2007, 3, 2, 14, 5, 0}, telvano::RecordingCallName(name, number));
  const std::string path = telvano::RecordingFilePath(folder, stem);
  if (path.size() > telvano::kMaxRecordingPath) std::abort();
  if (path.compare(0, folder.size() + 1, folder + "/") != 0) std::abort();
  const std::string file = path.substr(folder.size() + 1);
  if (file.size() > telvano::kMaxFileNameBytes || file.size() < 4 || file.compare(file.size() - 4, 4, ".wav") != 0)
    std::abort();
  if (file.rfind("2007-03-02 14-05 ", 0) != 0) std::abort();
  for (size_t i = 0; i + 4 < file.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(file[i]);
    if (c < 32 || c >= 127 || c == '/' || c == '\\' || c == '.') std::abort();
  }
  return 0;
}
