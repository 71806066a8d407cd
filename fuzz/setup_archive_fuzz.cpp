// Setup files as they arrive (downloaded, cut short, damaged): the
// directory reader must stay inside the file whatever the sizes say, and a
// file it accepts must really hold its items in front of the directory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setup/install/setup_archive.h"
#include "setup/install/setup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace telvano::install;
  auto directory = ReadArchiveDirectory({data, size}, size);
  if (directory && directory->total + kTailBytes != size) std::abort();
  // The same bytes as a file on disk, through the whole-file check.
  static const std::string path = "/tmp/setup_archive_fuzz." + std::to_string(::getpid());
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto verified = VerifySetupFile(path);
    if (verified && !directory) std::abort();
    if (verified && AddToByteSum(0, {data, static_cast<size_t>(verified->total)}) != verified->checksum) std::abort();
    std::remove(path.c_str());
  }
  return 0;
}
