/*
 * Moves queued, caller-owned buffers one at a time through a PCM stream, on its own thread or
 * through calls to Step. StepLocked does the work for both and gives up the mutex while the stream
 * plays or captures. Meanwhile busy_ marks the front buffer as in use, and holding_ keeps a
 * further one from being taken. Stop, Reset and Close rely on this pair to get the stream idle
 * before they change anything. A finished buffer gets its done flag and completion_ is set.
 */
#include "media/device/audio_device.h"

#include <algorithm>

namespace telvano {

AudioDevice::AudioDevice(std::unique_ptr<PcmStream> stream, AudioDirection direction, AudioFormat format,
                         AudioDriving driving)
    : stream_(std::move(stream)), direction_(direction), format_(format), driving_(driving) {
  if (driving_ == AudioDriving::kDeviceThread) thread_ = std::thread([this] { Run(); });
}

AudioDevice::~AudioDevice() { Close(); }

bool AudioDevice::Prepare(AudioBuffer& buffer) {
  // The capacity must be whole frames: with 4-byte frames, 1022 bytes are refused.
  if (!buffer.data || buffer.capacity < format_.frameBytes() || buffer.capacity % format_.frameBytes() != 0) {
    return false;
  }
  if (buffer.IsQueued()) return false;
  buffer.flags.fetch_or(kBufferPrepared, std::memory_order_acq_rel);
  return true;
}

bool AudioDevice::Unprepare(AudioBuffer& buffer) {
  if (buffer.IsQueued()) return false;
  buffer.flags.fetch_and(~uint32_t{kBufferPrepared}, std::memory_order_acq_rel);
  return true;
}

bool AudioDevice::Queue(AudioBuffer& buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || closing_ || !buffer.IsPrepared() || buffer.IsQueued()) return false;
  if (direction_ == AudioDirection::kPlayback &&
      (buffer.length > buffer.capacity || buffer.length < format_.frameBytes())) {
    return false;
  }
  buffer.flags.fetch_and(~uint32_t{kBufferDone}, std::memory_order_acq_rel);
  buffer.flags.fetch_or(kBufferQueued, std::memory_order_acq_rel);
  // Only the pointer is kept, so the buffer must outlive its time in the queue.
  queue_.push_back(&buffer);
  // The buffer being drained is no longer the last one, so the wait for it to be heard is called
  // off.
  if (draining_) stream_->CancelDrain();
  changed_.notify_all();
  work_.Set();
  return true;
}

void AudioDevice::Start() {
  if (direction_ != AudioDirection::kCapture) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || started_) return;
  stream_->Flush();  // nothing recorded before the start is delivered
  started_ = true;
  changed_.notify_all();
  work_.Set();
}

// Needs the lock held and returns with it held, but drops it in between. The interrupt is repeated
// every 50 ms because busy_ is set before the stream call begins, so an early one may find nothing
// to stop. holding_ stays true; Stop and Reset clear it after Resume.
void AudioDevice::InterruptCurrent(std::unique_lock<std::mutex>& lock) {
  holding_ = true;
  while (busy_) {
    lock.unlock();
    stream_->Interrupt();
    lock.lock();
    changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !busy_; });
  }
}

void AudioDevice::Stop() {
  if (direction_ != AudioDirection::kCapture) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return;
  started_ = false;
  InterruptCurrent(lock);
  stream_->Resume();
  holding_ = false;
  changed_.notify_all();
  work_.Set();
}

void AudioDevice::Reset() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return;
  if (direction_ == AudioDirection::kCapture) started_ = false;
  InterruptCurrent(lock);
  // Must follow the interrupt: until busy_ is false the stream may still be using the front
  // buffer's data.
  CompleteQueued();
  stream_->Flush();
  stream_->Resume();
  holding_ = false;
  failed_ = false;
  changed_.notify_all();
  work_.Set();
}

void AudioDevice::Close() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return;
    closing_ = true;
    started_ = false;
    InterruptCurrent(lock);
    CompleteQueued();
    changed_.notify_all();
    work_.Set();
  }
  // Joined without the mutex, which Run must take again to see closing_ and return.
  if (thread_.joinable()) thread_.join();
  stream_->Flush();
  stream_.reset();  // closes the backend stream
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

void AudioDevice::CompleteQueued() {
  while (!queue_.empty()) {
    AudioBuffer* b = queue_.front();
    queue_.pop_front();
    // Nothing was recorded into these; playback buffers keep their length.
    if (direction_ == AudioDirection::kCapture) b->length = 0;
    Complete(b);
  }
}

void AudioDevice::Complete(AudioBuffer* buffer) {
  uint32_t f = buffer->flags.load(std::memory_order_acquire);
  // Swaps queued for done in one atomic step, so a reader never sees both or neither. A failed
  // exchange reloads f and tries again. The prepared flag survives, so the buffer can be queued
  // again at once.
  while (!buffer->flags.compare_exchange_weak(f, (f & ~uint32_t{kBufferQueued}) | kBufferDone,
                                              std::memory_order_acq_rel)) {
  }
  completion_.Set();
}

void AudioDevice::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) StepLocked(lock, true);
}

bool AudioDevice::Step() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closing_ || closed_ || released_) return false;
  return StepLocked(lock, false);
}

// Unlike Reset, this neither waits for the stream to go idle nor completes buffers; it interrupts
// once and makes later Step calls return false.
void AudioDevice::Release() {
  std::unique_lock<std::mutex> lock(mutex_);
  released_ = true;
  work_.Set();
  if (busy_) {
    lock.unlock();
    stream_->Interrupt();
  }
}

bool AudioDevice::released() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

// Enters and leaves with the lock held. True means one buffer was completed; false means nothing
// could move or the buffer stayed queued.
bool AudioDevice::StepLocked(std::unique_lock<std::mutex>& lock, bool wait) {
  const bool playback = direction_ == AudioDirection::kPlayback;
  const size_t frameBytes = format_.frameBytes();
  auto movable = [&] { return !failed_ && !holding_ && !queue_.empty() && (playback || started_); };
  if (wait) {
    changed_.wait(lock, [&] { return closing_ || movable(); });
  }
  if (closing_ || released_ || !movable()) return false;
  AudioBuffer* b = queue_.front();
  // Set before unlocking, so that whoever takes the mutex next knows the stream is in use. The
  // buffer stays at the front of the queue until it completes.
  busy_ = true;
  lock.unlock();
  size_t done;
  bool drain = false;
  if (playback) {
    size_t frames = b->length / frameBytes;
    done = stream_->Play(b->data, frames);
    lock.lock();
    // Drains only after a buffer played in full with none behind it; draining between buffers
    // would leave gaps.
    drain = done == frames && queue_.size() == 1 && !holding_ && !closing_ && !released_;
    draining_ = drain;
    lock.unlock();
    // The last queued buffer counts as played once it has been heard.
    if (drain) stream_->Drain();
  } else {
    done = stream_->Capture(b->data, b->capacity / frameBytes);
  }
  const bool healthy = stream_->IsHealthy();
  lock.lock();
  draining_ = false;
  busy_ = false;
  changed_.notify_all();
  if (!healthy) {
    // The server is gone: keep the buffers until the owner resets or
    // closes, rather than returning them empty in a tight loop.
    failed_ = true;
    return false;
  }
  if (holding_ && !queue_.empty() && queue_.front() == b) {
    // Stopped or reset meanwhile: a capture buffer comes back with what
    // it holds; the owner completes the rest.
    if (playback) return false;
    // With 4-byte frames, a capture cut off after 100 frames returns a length of 400.
    b->length = done * frameBytes;
    queue_.pop_front();
    Complete(b);
    return true;
  }
  // Released while the stream worked: the buffer stays queued for Reset.
  if (released_ || queue_.empty() || queue_.front() != b) return false;
  queue_.pop_front();
  if (!playback) b->length = done * frameBytes;
  Complete(b);
  return true;
}

}  // namespace telvano
