// Opens arbitrary bytes as an MP3 file, decodes, seeks and decodes again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media/file/mp3_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("telvano_mp3_fuzz_" + std::to_string(::getpid()) + ".mp3")).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  telvano::Mp3FileReader r(path);
  std::vector<int32_t> buf(2048 * 2);
  for (int i = 0; i < 200 && r.Position() < r.End(); ++i) r.Read(buf.data(), 2048);
  r.Seek(static_cast<int64_t>(size % 5000));
  r.Read(buf.data(), 2048);
  return 0;
}
