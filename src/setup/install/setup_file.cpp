/*
 * Checks a setup file without installing it and copies single items out of it. VerifySetupFile
 * returns the directory only after the byte sum over the items has matched; ExtractItem finds an
 * item through that directory, so it must be given the one belonging to the same file. Both work
 * in 64 KiB blocks, so their memory use does not grow with the file.
 */
#include "setup/install/setup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

namespace telvano::install {

namespace {

// Closes the descriptor on each way out. Copying is barred because two owners would close the same
// number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadExactly(int fd, uint8_t* out, size_t count) {
  while (count > 0) {
    const ssize_t got = ::read(fd, out, count);
    // A result of 0 is the end of the file, so a file that turns out shorter than expected fails
    // here instead of looping.
    if (got <= 0) return false;
    out += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t put = ::write(fd, data, count);
    if (put <= 0) return false;
    data += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

std::optional<ArchiveDirectory> VerifySetupFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::array<uint8_t, kTailBytes> tail{};
  // pread leaves the file position at 0, where the summing loop below starts reading.
  if (size < kTailBytes || ::pread(fd.get(), tail.data(), tail.size(), static_cast<off_t>(size - kTailBytes)) !=
                               static_cast<ssize_t>(tail.size()))
    return std::nullopt;
  std::optional<ArchiveDirectory> directory = ReadArchiveDirectory(tail, size);
  if (!directory) return std::nullopt;
  std::vector<uint8_t> block(1 << 16);
  uint32_t sum = 0;
  for (uint64_t left = directory->total; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    if (!ReadExactly(fd.get(), block.data(), want)) return std::nullopt;
    sum = AddToByteSum(sum, {block.data(), want});
    left -= want;
  }
  if (sum != directory->checksum) return std::nullopt;
  return directory;
}

bool ExtractItem(const std::string& path, const ArchiveDirectory& directory, size_t index,
                 const std::string& destination) {
  if (index >= directory.sizes.size() || directory.sizes[index] == 0) return false;
  uint64_t offset = 0;
  // Sizes of 100, 0 and 50 put item 2 at offset 100.
  for (size_t i = 0; i < index; ++i) offset += directory.sizes[i];
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // O_EXCL makes this fail when the destination exists, so no file is overwritten; mode 0700 lets
  // the owner run the result.
  Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (in.get() < 0 || out.get() < 0) return false;
  std::vector<uint8_t> block(1 << 16);
  for (uint64_t left = directory.sizes[index]; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    if (::pread(in.get(), block.data(), want, static_cast<off_t>(offset)) != static_cast<ssize_t>(want) ||
        !WriteAll(out.get(), block.data(), want))
      return false;
    offset += want;
    left -= want;
  }
  // Success is reported only after the system has been asked to put the data on disk and has
  // confirmed it.
  return ::fsync(out.get()) == 0;
}

}  // namespace telvano::install
