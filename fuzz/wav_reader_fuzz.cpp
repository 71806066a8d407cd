// Opens arbitrary bytes as a WAVE file and reads, seeks and reads again.
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "media/file/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("telvano_wav_fuzz_" + std::to_string(::getpid()) + ".wav")).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  telvano::AudioSourceRef r = telvano::OpenWavFile(path);
  std::vector<int32_t> buf(4096 * static_cast<size_t>(r->channels()));
  for (int i = 0; i < 64 && r->Position() < r->End(); ++i) r->Read(buf.data(), 4096);
  r->Seek(size % 977);
  r->Read(buf.data(), 1000);
  r->Seek(-5);
  r->Read(buf.data(), 10);
  (void)r->IsLive();
  return 0;
}
