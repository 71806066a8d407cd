#pragma once
// The device end of microphone capture: 150 buffers of 20 ms (F = rate / 50
// frames, 32..8192) queued at an input device, taken one by one by the
// capture thread that owns the recorder.
//
// Each buffer taken is converted to the internal scale (x 16), given the
// input volume when no sound server applies it, freed of DC per channel
// (y = x - (m >> 12), m += y x K, K = 192000 / rate + 1), multiplied by the
// software gain G / 512 when G exceeds 512 (limited to -0x80000..0x7fff0),
// and measured (peak level per channel). A device that completes no buffer
// for 25 seconds fails the capture.
//
// Threads: OpenInput, StartCapture, TakeBuffer, TakeCompleted, ResetInput
// and CloseInput run on the capture thread. The gains may be set from any
// thread and apply from the next buffer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "media/device/audio_system.h"
#include "media/stream/audio_stream.h"
#include "media/stream/levels.h"

namespace telvano {

class SoundRecorder {
 public:
  static constexpr int kBufferCount = 150;
  static constexpr int64_t kNoDataTimeoutMs = 25000;

  SoundRecorder(AudioSystem& audio, Clock& clock);
  ~SoundRecorder();
  SoundRecorder(const SoundRecorder&) = delete;
  SoundRecorder& operator=(const SoundRecorder&) = delete;

  // Opens input device `index` (0 = the default) in the sink's rate and
  // channel count, stopped, with all buffers queued. False when it does
  // not open.
  bool OpenInput(const AudioSinkRef& sink, int index);
  // Raises the calling (capture) thread to the highest priority the system
  // grants and starts the device.
  void StartCapture();
  // Waits for the next buffer and processes it into `out` (frames x
  // channels samples). False at once when `stop` is set, when `stop` is set
  // while waiting, or after 25 s without a completed buffer.
  bool TakeBuffer(Event& stop, std::vector<int32_t>& out);
  // Resets the device: every queued buffer comes back.
  void ResetInput();
  // From another thread, after the capture thread's stop event has been
  // set: ends a TakeBuffer that is recording a buffer at once (the capture
  // thread records into the buffers itself).
  void ReleaseInput();
  // After ResetInput: the next buffer the device had already filled (or
  // partly filled), processed like TakeBuffer; false when none is left.
  bool TakeCompleted(std::vector<int32_t>& out);
  // Resets, unprepares the buffers and closes the device.
  void CloseInput();

  bool IsOpen() const { return device_ != nullptr; }
  size_t framesPerBuffer() const { return frames_; }
  int channels() const { return channels_; }
  int sampleRate() const { return rate_; }

  // G, 512 = unity; applied only above 512.
  void SetSoftwareGain(int32_t gain) { gain_ = gain; }
  int32_t softwareGain() const { return gain_.load(); }
  // The input volume as a Q16 factor, for backends without a mixer.
  void SetInputVolumeQ16(int64_t gain) { inputVolumeQ16_ = gain; }
  // Peak levels of the last buffer taken. Any thread.
  AudioLevels levels() const;

  // The per-buffer processing (input volume, DC removal, gain, levels) on
  // `frames` frames of internal samples; exposed for the capture paths
  // that have their samples already.
  void Process(int32_t* samples, size_t frames);

 private:
  bool TakeDone(std::vector<int32_t>& out, bool requeue);

  AudioSystem& audio_;
  Clock& clock_;
  // Changed by the capture thread under deviceLock_, which ReleaseInput
  // takes from other threads.
  std::mutex deviceLock_;
  std::unique_ptr<AudioDevice> device_;
  std::vector<int16_t> block_;
  std::vector<AudioBuffer> headers_;
  size_t next_ = 0;
  size_t frames_ = 0;
  int channels_ = 1;
  int rate_ = 8000;
  int32_t dcFactor_ = 25;
  std::vector<int64_t> dcState_;
  std::atomic<int32_t> gain_{512};
  std::atomic<int64_t> inputVolumeQ16_{65536};
  mutable std::mutex levelsLock_;
  AudioLevels levels_;
};

}  // namespace telvano
