#pragma once
// The joint between one writing and one reading thread: a byte ring with a
// sink at one end and a source at the other.
//
// The writer (RingBufferSink) copies frames in as space allows; when the
// ring is full it waits for space in steps of 200 ms while a reader is
// attached, and drops the rest when none is. The reader (RingBufferSource)
// copies frames out, waiting in steps of 1000 ms while the ring is empty and
// a writer is attached; once the writer is gone and the ring is empty it
// reads zeros. Each end tells the other when it goes. Indices are written by
// their owners only; two manual-reset events (data written, space freed)
// wake the other side. All waits run on the clock given at creation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "media/stream/audio_stream.h"

namespace telvano {

inline constexpr size_t kCallRingBytes = 1234800;
inline constexpr int64_t kRingWriteWaitMs = 200;
inline constexpr int64_t kRingReadWaitMs = 1000;

class RingBuffer {
 public:
  // One byte of the capacity always stays free.
  RingBuffer(Clock& clock, int sampleRate, int channels, size_t capacityBytes);
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  size_t frameBytes() const { return frameBytes_; }
  size_t capacityBytes() const { return data_.size(); }
  size_t UsedBytes() const;
  size_t FreeBytes() const { return data_.size() - 1 - UsedBytes(); }
  bool writerAttached() const { return writerAttached_.load(); }
  bool readerAttached() const { return readerAttached_.load(); }

 private:
  friend class RingBufferSink;
  friend class RingBufferSource;

  void CopyIn(const uint8_t* bytes, size_t n);
  void CopyOut(uint8_t* bytes, size_t n);

  Clock& clock_;
  const int sampleRate_;
  const int channels_;
  const size_t frameBytes_;
  std::vector<uint8_t> data_;
  std::atomic<size_t> readIndex_{0};
  std::atomic<size_t> writeIndex_{0};
  std::atomic<bool> writerAttached_{true};
  std::atomic<bool> readerAttached_{true};
  Event dataWritten_{Event::Mode::kManualReset};
  Event spaceFreed_{Event::Mode::kManualReset};
};

class RingBufferSink final : public AudioSink {
 public:
  explicit RingBufferSink(std::shared_ptr<RingBuffer> ring);
  ~RingBufferSink() override;
  void Write(const int32_t* frames, size_t count) override;
  const std::shared_ptr<RingBuffer>& ring() const { return ring_; }

 private:
  std::shared_ptr<RingBuffer> ring_;
};

class RingBufferSource final : public AudioSource {
 public:
  RingBufferSource(std::shared_ptr<RingBuffer> ring, int peak);
  ~RingBufferSource() override;
  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override { return 0; }
  // Frames in the ring.
  int64_t End() override;
  bool IsLive() override { return ring_->writerAttached(); }
  void Wait(Clock& clock, int64_t ms, Event& stop) override;

 private:
  std::shared_ptr<RingBuffer> ring_;
};

struct StreamPair {
  AudioSinkRef sink;
  AudioSourceRef source;
};

// A ring of any format, with its two ends.
StreamPair CreateRingBuffer(Clock& clock, int sampleRate, int channels, int peak, size_t capacityBytes);
// The ring for received call audio: 8000 Hz, 1 channel, 1,234,800 bytes.
StreamPair CreateRingBuffer(Clock& clock, int peak);

}  // namespace telvano
