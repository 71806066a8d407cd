#pragma once
// Sound devices as buffer queues.
//
// A device is opened for one direction with a format (rate, channels, always
// 16-bit signed PCM). The caller owns the buffer memory: it prepares each
// buffer once, queues it, and learns of its completion through the buffer's
// done flag and the device's completion event (manual-reset, set whenever a
// buffer completes, reset by the caller). Playback buffers complete once
// their audio has been played; capture buffers once they are full. Buffers
// complete in the order queued. Reset returns every queued buffer at once,
// marked done (a capture buffer then holds what was recorded so far).
//
// Threads: one owner thread calls the operations; the done flags and the
// completion event may be watched from any thread. Buffers are handed to
// the backend stream either by a thread of the device's own or, for an
// owner-driven device, by the owner's thread that retires them (Step): one
// thread fewer and one wake-up fewer per buffer.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/event.h"
#include "platform/audio/pcm_stream.h"

namespace telvano {

using platform::AudioDirection;
using platform::AudioFormat;
using platform::PcmStream;

// Values of AudioBuffer::flags.
enum AudioBufferFlags : uint32_t {
  kBufferDone = 1,
  kBufferPrepared = 2,
  kBufferQueued = 0x10,
};

// One buffer header. `data` and `capacity` (bytes) are set by the caller;
// `length` is the number of bytes to play (playback) or, once done, the
// number recorded (capture).
struct AudioBuffer {
  int16_t* data = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  std::atomic<uint32_t> flags{0};

  bool IsDone() const { return (flags.load(std::memory_order_acquire) & kBufferDone) != 0; }
  bool IsQueued() const { return (flags.load(std::memory_order_acquire) & kBufferQueued) != 0; }
  bool IsPrepared() const { return (flags.load(std::memory_order_acquire) & kBufferPrepared) != 0; }
  void ClearDone() { flags.fetch_and(~uint32_t{kBufferDone}, std::memory_order_acq_rel); }
};

// Who hands the queued buffers to the backend stream.
enum class AudioDriving {
  kDeviceThread,  // a thread of the device's own
  kOwner,         // the owner's retiring thread, through Step
};

class AudioDevice {
 public:
  AudioDevice(std::unique_ptr<PcmStream> stream, AudioDirection direction, AudioFormat format,
              AudioDriving driving = AudioDriving::kDeviceThread);
  ~AudioDevice();  // closes
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  AudioDirection direction() const { return direction_; }
  const AudioFormat& format() const { return format_; }

  // Marks a buffer usable with this device; false when it has no memory,
  // its capacity is not a whole number of frames, or it is queued.
  bool Prepare(AudioBuffer& buffer);
  // False while the device still holds the buffer.
  bool Unprepare(AudioBuffer& buffer);
  // Hands a prepared buffer to the device (write / add buffer) and clears
  // its done flag. False when it is not prepared, already queued, holds no
  // whole frame to play, or the device is closed.
  bool Queue(AudioBuffer& buffer);

  // Capture only: buffers fill between Start and Stop/Reset; a device opens
  // stopped. Stop returns the buffer being filled with what it holds.
  // Playback plays as soon as buffers are queued.
  void Start();
  void Stop();
  // Stops at once and returns every queued buffer, marked done; playback
  // not yet heard is dropped.
  void Reset();
  // Resets and ends the device; later operations fail.
  void Close();

  // Set (manual reset) whenever a buffer completes.
  Event& completion() { return completion_; }

  // Owner-driven devices. Step plays or records the next queued buffer
  // (blocking while the stream does) and completes it; false at once when
  // no buffer can move (none queued, capture not started, the stream
  // failed until the next Reset). The owner then waits on work(), which is
  // set (manual reset) whenever that may have changed: reset it before
  // Step. Release makes a Step in progress end at once and every later one
  // return false; what is still queued is returned by Reset or Close.
  bool ownerDriven() const { return driving_ == AudioDriving::kOwner; }
  bool Step();
  Event& work() { return work_; }
  void Release();
  bool released() const;

 private:
  void Run();
  // One buffer moved and completed; called with the mutex held, which it
  // gives up while the stream works. `wait`: until a buffer can move.
  bool StepLocked(std::unique_lock<std::mutex>& lock, bool wait);
  void Complete(AudioBuffer* buffer);
  // Hands every queued buffer back as done (capture buffers empty); called
  // with the mutex held.
  void CompleteQueued();
  // Makes the device thread let go of its buffer; called with `lock` held.
  void InterruptCurrent(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<PcmStream> stream_;
  const AudioDirection direction_;
  const AudioFormat format_;
  const AudioDriving driving_;
  Event completion_;
  Event work_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AudioBuffer*> queue_;
  bool busy_ = false;      // the device thread works on queue_.front()
  bool holding_ = false;   // the owner keeps the thread from taking buffers
  bool draining_ = false;  // the device thread waits for the output to drain
  bool started_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool released_ = false;  // owner-driven: Step returns at once
  bool failed_ = false;    // the stream failed: nothing moves until a Reset
  std::thread thread_;
};

}  // namespace telvano
