/*
 * Moves whole frames between two threads through one shared byte array. Write and Read copy what
 * fits, publish the new index and set an event for the other side, sleeping only when no whole
 * frame can move. The free byte tells full from empty, since equal indices mean empty. Both ends
 * share ownership of the ring, and each destructor clears its attached flag so the other end stops
 * waiting.
 */
#include "media/stream/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace telvano {

// The minimum of one frame plus a byte lets a whole frame fit beside the free byte; with less,
// Write could never make progress. Rate and channels of zero or below become 44100 and 1.
RingBuffer::RingBuffer(Clock& clock, int sampleRate, int channels, size_t capacityBytes)
    : clock_(clock),
      sampleRate_(sampleRate > 0 ? sampleRate : 44100),
      channels_(channels > 0 ? channels : 1),
      frameBytes_(static_cast<size_t>(channels_) * 4),
      data_(std::max(capacityBytes, frameBytes_ + 1)) {}

// When the write index has wrapped, the count runs through the end of the array: size 100, read
// 90, write 10 gives 20.
size_t RingBuffer::UsedBytes() const {
  size_t r = readIndex_.load(std::memory_order_acquire);
  size_t w = writeIndex_.load(std::memory_order_acquire);
  return w >= r ? w - r : data_.size() - r + w;
}

// The caller makes sure n is at most FreeBytes(). A frame may straddle the end of the array: size
// 17, write index 12, n 8 copies 5 bytes, then 3 at the start.
void RingBuffer::CopyIn(const uint8_t* bytes, size_t n) {
  size_t w = writeIndex_.load(std::memory_order_relaxed);
  size_t first = std::min(n, data_.size() - w);
  std::memcpy(data_.data() + w, bytes, first);
  std::memcpy(data_.data(), bytes + first, n - first);
  // The release store comes after the copies, so a reader that sees the new index also sees the
  // bytes.
  writeIndex_.store((w + n) % data_.size(), std::memory_order_release);
}

void RingBuffer::CopyOut(uint8_t* bytes, size_t n) {
  size_t r = readIndex_.load(std::memory_order_relaxed);
  size_t first = std::min(n, data_.size() - r);
  std::memcpy(bytes, data_.data() + r, first);
  std::memcpy(bytes + first, data_.data(), n - first);
  readIndex_.store((r + n) % data_.size(), std::memory_order_release);
}

RingBufferSink::RingBufferSink(std::shared_ptr<RingBuffer> ring)
    : AudioSink(ring->sampleRate(), ring->channels()), ring_(std::move(ring)) {}

RingBufferSink::~RingBufferSink() {
  // The flag is cleared before the event is set, so a reader woken by it finds the writer gone.
  ring_->writerAttached_ = false;
  ring_->dataWritten_.Set();
}

void RingBufferSink::Write(const int32_t* frames, size_t count) {
  RingBuffer& ring = *ring_;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frames);
  size_t left = count;
  while (left > 0) {
    size_t fit = std::min(left, ring.FreeBytes() / ring.frameBytes_);
    if (fit > 0) {
      ring.CopyIn(bytes, fit * ring.frameBytes_);
      bytes += fit * ring.frameBytes_;
      left -= fit;
      ring.dataWritten_.Set();
      continue;
    }
    if (!ring.readerAttached()) return;  // nobody reads: the rest is dropped
    // Reset comes before the second look at the ring: space freed earlier is seen there, and space
    // freed later sets the event again, so no wake-up is lost.
    ring.spaceFreed_.Reset();
    if (ring.FreeBytes() >= ring.frameBytes_ || !ring.readerAttached()) continue;
    ring.spaceFreed_.Wait(ring.clock_, kRingWriteWaitMs);
  }
}

RingBufferSource::RingBufferSource(std::shared_ptr<RingBuffer> ring, int peak)
    : AudioSource(ring->sampleRate(), peak, ring->channels()), ring_(std::move(ring)) {}

RingBufferSource::~RingBufferSource() {
  ring_->readerAttached_ = false;
  ring_->spaceFreed_.Set();
}

// With Position fixed at 0, this is the number of frames that can be read without waiting.
int64_t RingBufferSource::End() { return static_cast<int64_t>(ring_->UsedBytes() / ring_->frameBytes_); }

size_t RingBufferSource::Read(int32_t* frames, size_t count) {
  RingBuffer& ring = *ring_;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(frames);
  size_t left = count;
  while (left > 0) {
    size_t have = std::min(left, ring.UsedBytes() / ring.frameBytes_);
    if (have > 0) {
      ring.CopyOut(bytes, have * ring.frameBytes_);
      bytes += have * ring.frameBytes_;
      left -= have;
      ring.spaceFreed_.Set();
      continue;
    }
    if (!ring.writerAttached()) {  // nobody writes: the rest is silence
      std::memset(bytes, 0, left * ring.frameBytes_);
      break;
    }
    ring.dataWritten_.Reset();
    if (ring.UsedBytes() >= ring.frameBytes_ || !ring.writerAttached()) continue;
    ring.dataWritten_.Wait(ring.clock_, kRingReadWaitMs);
  }
  // The count is full even when zeros filled the tail, so it does not show that the writer has
  // gone.
  return count;
}

void RingBufferSource::Wait(Clock& clock, int64_t ms, Event& stop) {
  RingBuffer& ring = *ring_;
  ring.dataWritten_.Reset();
  if (ring.UsedBytes() >= ring.frameBytes_ || !ring.writerAttached()) return;
  WaitAny(clock, {&stop, &ring.dataWritten_}, ms);
}

StreamPair CreateRingBuffer(Clock& clock, int sampleRate, int channels, int peak, size_t capacityBytes) {
  auto ring = std::make_shared<RingBuffer>(clock, sampleRate, channels, capacityBytes);
  return StreamPair{MakeSink<RingBufferSink>(ring), MakeSource<RingBufferSource>(ring, peak)};
}

StreamPair CreateRingBuffer(Clock& clock, int peak) {
  return CreateRingBuffer(clock, 8000, 1, peak, kCallRingBytes);
}

}  // namespace telvano
