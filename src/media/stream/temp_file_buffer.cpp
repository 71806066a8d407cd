#include "media/stream/temp_file_buffer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

namespace telvano {

namespace {
std::string NewName(std::mt19937_64& random) {
  static const char kDigits[] = "0123456789abcdef";
  std::string name = "telvano-";
  uint64_t v = random();
  for (int i = 0; i < 16; ++i) name += kDigits[(v >> (4 * i)) & 15];
  return name + ".tmp";
}
}  // namespace

TempFileBuffer::TempFileBuffer(int sampleRate, int channels, const std::string& folder)
    : sampleRate_(sampleRate > 0 ? sampleRate : 44100), channels_(channels > 0 ? channels : 1) {
  std::error_code ec;
  std::filesystem::path dir = folder.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(folder);
  if (ec) return;
  std::random_device seed;
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
  // "x": fails when the name exists, so the file is always a new one.
  for (int attempt = 0; attempt < 16 && !writeFile_; ++attempt) {
    path_ = (dir / NewName(random)).string();
    writeFile_ = std::fopen(path_.c_str(), "wbx");
  }
  if (!writeFile_) {
    path_.clear();
    return;
  }
  readFile_ = std::fopen(path_.c_str(), "rb");
  if (!readFile_) {
    std::fclose(writeFile_);
    writeFile_ = nullptr;
    std::filesystem::remove(path_, ec);
    path_.clear();
  }
}

TempFileBuffer::~TempFileBuffer() {
  if (writeFile_) std::fclose(writeFile_);
  if (readFile_) std::fclose(readFile_);
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

void TempFileBuffer::Append(const int32_t* frames, size_t count) {
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(lock_);
  if (!writeFile_) return;
  size_t bytes = count * frameBytes();
  size_t done = std::fwrite(frames, 1, bytes, writeFile_);
  std::fflush(writeFile_);
  // Only whole frames count as written.
  int64_t total = written_.load() + static_cast<int64_t>(done);
  written_.store(total - total % static_cast<int64_t>(frameBytes()));
  writtenEvent_.Set();
}

size_t TempFileBuffer::ReadAt(int64_t offset, void* out, size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!readFile_) return 0;
  int64_t avail = written_.load() - offset;
  if (avail <= 0) return 0;
  bytes = std::min(bytes, static_cast<size_t>(avail));
  if (std::fseek(readFile_, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(out, 1, bytes, readFile_);
}

void TempFileBuffer::Detach(bool writer) {
  std::lock_guard<std::mutex> lock(lock_);
  if (writer) {
    writerAttached_ = false;
    if (writeFile_) std::fclose(writeFile_);
    writeFile_ = nullptr;
    writtenEvent_.Set();
  } else {
    readerAttached_ = false;
  }
  if (!writerAttached_ && !readerAttached_) {
    if (readFile_) std::fclose(readFile_);
    readFile_ = nullptr;
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      path_.clear();
    }
  }
}

TempFileSink::TempFileSink(std::shared_ptr<TempFileBuffer> buffer)
    : AudioSink(buffer->sampleRate(), buffer->channels()), buffer_(std::move(buffer)) {
  if (!buffer_->IsOpen()) set_flags(kAudioFileNotOpened);
}

TempFileSink::~TempFileSink() { buffer_->Detach(true); }

void TempFileSink::Write(const int32_t* frames, size_t count) { buffer_->Append(frames, count); }

TempFileSource::TempFileSource(std::shared_ptr<TempFileBuffer> buffer)
    : AudioSource(buffer->sampleRate(), kDevicePeak, buffer->channels()), buffer_(std::move(buffer)) {
  if (!buffer_->IsOpen()) set_flags(kAudioFileNotOpened);
}

TempFileSource::~TempFileSource() { buffer_->Detach(false); }

size_t TempFileSource::Read(int32_t* frames, size_t count) {
  size_t frameBytes = buffer_->frameBytes();
  size_t got = buffer_->ReadAt(readOffset_, frames, count * frameBytes);
  got -= got % frameBytes;
  readOffset_ += static_cast<int64_t>(got);
  std::memset(reinterpret_cast<uint8_t*>(frames) + got, 0, count * frameBytes - got);
  return count;
}

void TempFileSource::Seek(int64_t frame) {
  int64_t frameBytes = static_cast<int64_t>(buffer_->frameBytes());
  readOffset_ = std::clamp<int64_t>(frame, 0, End()) * frameBytes;
}

void TempFileSource::Wait(Clock& clock, int64_t ms, Event& stop) {
  buffer_->writtenEvent_.Reset();
  if (End() > Position() || !IsLive()) return;
  WaitAny(clock, {&stop, &buffer_->writtenEvent_}, ms);
}

StreamPair CreateTempFileBuffer(int sampleRate, int channels, const std::string& folder) {
  auto buffer = std::make_shared<TempFileBuffer>(sampleRate, channels, folder);
  return StreamPair{MakeSink<TempFileSink>(buffer), MakeSource<TempFileSource>(buffer)};
}

}  // namespace telvano
