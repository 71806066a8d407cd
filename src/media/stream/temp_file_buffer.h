#pragma once
// A growing buffer on disk between one writer and one reader: the writer
// (TempFileSink) appends raw 32-bit frames, the reader (TempFileSource)
// reads them back at its own pace and may seek within what is written. The
// file is a fresh temporary file, opened once for writing and once for
// reading; it is closed and deleted when the last of the two ends goes.
// A lock guards attach/detach and the deletion.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/event.h"
#include "media/stream/audio_stream.h"
#include "media/stream/ring_buffer.h"

namespace telvano {

class TempFileBuffer {
 public:
  // Creates the file in `folder` (the system's temporary folder when empty).
  TempFileBuffer(int sampleRate, int channels, const std::string& folder);
  ~TempFileBuffer();
  TempFileBuffer(const TempFileBuffer&) = delete;
  TempFileBuffer& operator=(const TempFileBuffer&) = delete;

  bool IsOpen() const { return writeFile_ && readFile_; }
  const std::string& path() const { return path_; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  size_t frameBytes() const { return static_cast<size_t>(channels_) * 4; }
  int64_t WrittenBytes() const { return written_.load(); }
  bool writerAttached() const { return writerAttached_.load(); }

 private:
  friend class TempFileSink;
  friend class TempFileSource;

  void Append(const int32_t* frames, size_t count);
  // Reads up to `bytes` at `offset`; returns the bytes read.
  size_t ReadAt(int64_t offset, void* out, size_t bytes);
  void Detach(bool writer);

  const int sampleRate_;
  const int channels_;
  std::string path_;
  std::mutex lock_;
  std::FILE* writeFile_ = nullptr;
  std::FILE* readFile_ = nullptr;
  std::atomic<int64_t> written_{0};
  std::atomic<bool> writerAttached_{true};
  bool readerAttached_ = true;
  Event writtenEvent_{Event::Mode::kManualReset};
};

class TempFileSink final : public AudioSink {
 public:
  explicit TempFileSink(std::shared_ptr<TempFileBuffer> buffer);
  ~TempFileSink() override;
  void Write(const int32_t* frames, size_t count) override;

 private:
  std::shared_ptr<TempFileBuffer> buffer_;
};

class TempFileSource final : public AudioSource {
 public:
  explicit TempFileSource(std::shared_ptr<TempFileBuffer> buffer);
  ~TempFileSource() override;
  // Frames not written yet read as zeros and do not move the position.
  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override { return readOffset_ / static_cast<int64_t>(buffer_->frameBytes()); }
  int64_t End() override { return buffer_->WrittenBytes() / static_cast<int64_t>(buffer_->frameBytes()); }
  // Within 0..End.
  void Seek(int64_t frame) override;
  bool IsLive() override { return buffer_->writerAttached(); }
  void Wait(Clock& clock, int64_t ms, Event& stop) override;

 private:
  std::shared_ptr<TempFileBuffer> buffer_;
  int64_t readOffset_ = 0;
};

// A temporary-file buffer of the given format (peak of the source 0x7fff0).
// When the file cannot be made both ends are marked kAudioFileNotOpened:
// the sink discards and the source is silent.
StreamPair CreateTempFileBuffer(int sampleRate, int channels, const std::string& folder = "");

}  // namespace telvano
