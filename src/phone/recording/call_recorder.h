#pragma once
// The recording of one line's call: both directions mixed into one mono
// 8000 Hz track, written to an output sink (a WAV file or the recording
// server link).
//
// The line's media threads hand every block of received and of sent audio
// to the two taps. Each side waits in its own queue until the other side
// has as much; the common part is added sample by sample and written out.
// When one side has run more than 400 ms ahead (the other is silent: a
// muted or held far end, a sender that sends nothing in silence), the
// other side is padded with silence to the same length, and from then on
// at once for as long as the silent side stays silent.
//
// Threads: the taps run on the media threads (RTP receive, the sender's
// writer); Start and Stop on the GUI thread. The lock serialises them and
// guards the queues and the output; the output is written under it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/stream/audio_stream.h"

namespace telvano {

// A byte ring with one byte always left free.
class ByteQueue {
 public:
  explicit ByteQueue(size_t capacity) : ring_(capacity) {}
  size_t size() const { return write_ >= read_ ? write_ - read_ : ring_.size() - read_ + write_; }
  size_t space() const { return ring_.size() - 1 - size(); }
  // Appends what fits; the number of bytes taken.
  size_t Push(const void* bytes, size_t count);
  size_t PushZeros(size_t count);
  // Takes `count` bytes (at most size()).
  void Pop(void* out, size_t count);
  void Clear() { read_ = write_ = 0; }

 private:
  std::vector<uint8_t> ring_;
  size_t read_ = 0;
  size_t write_ = 0;
};

class CallRecorder {
 public:
  static constexpr size_t kQueueBytes = 64001;
  static constexpr size_t kSampleBytes = 4;
  // 400 ms of 8000 Hz samples.
  static constexpr size_t kAheadLimitBytes = 12800;
  static constexpr size_t kPadPieceBytes = 256;
  static constexpr size_t kMaxMixSamples = 8192;
  static constexpr int kSampleRate = 8000;

  CallRecorder();
  CallRecorder(const CallRecorder&) = delete;
  CallRecorder& operator=(const CallRecorder&) = delete;

  // The sinks the line's RTP session writes its two directions into; each
  // keeps this recorder alive.
  static AudioSinkRef ReceivedTap(const std::shared_ptr<CallRecorder>& recorder);
  static AudioSinkRef SentTap(const std::shared_ptr<CallRecorder>& recorder);

  // Starts mixing into `output` (an empty holder writes nowhere) with
  // empty queues.
  void Start(AudioSinkRef output);
  // Pads the shorter queue to the longer, mixes what is left and releases
  // the output, which finishes the file or ends the link. Nothing when not
  // active.
  void Stop();
  bool active() const { return active_.load(); }

  // The taps: `count` samples of 8000 Hz mono. Nothing while not active.
  void OnReceived(const int32_t* samples, size_t count);
  void OnSent(const int32_t* samples, size_t count);

  // Samples written to the output by this recording.
  int64_t framesMixed() const { return framesMixed_.load(); }

 private:
  struct Side {
    ByteQueue queue{kQueueBytes};
    bool ahead = false;  // had to pad the other side against its silence
  };

  void OnSide(Side& own, Side& other, const int32_t* samples, size_t count);
  void Pad(Side& side, size_t bytes);
  // Mixes the common part of the queues once; false when there was none.
  bool MixOnce();

  std::mutex lock_;
  std::atomic<bool> active_{false};
  Side received_;
  Side sent_;
  AudioSinkRef output_;
  std::array<int32_t, kMaxMixSamples> a_{};
  std::array<int32_t, kMaxMixSamples> b_{};
  std::atomic<int64_t> framesMixed_{0};
};

}  // namespace telvano
