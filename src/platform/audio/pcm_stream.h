#pragma once
// The backend end of an open sound device: moves 16-bit PCM in real time.
// One thread calls Play/Capture/Drain/Flush; Interrupt and Resume may come
// from another.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvano::platform {

enum class AudioDirection { kPlayback, kCapture };

// Always 16-bit signed little-endian samples, frames interleaved.
struct AudioFormat {
  int sampleRate = 8000;
  int channels = 1;
  size_t frameBytes() const { return static_cast<size_t>(channels) * 2; }
};

class PcmStream {
 public:
  virtual ~PcmStream() = default;
  // Playback: blocks until the frames have been accepted and, for a paced
  // backend, until their play time has come. Returns the number of frames
  // taken (fewer when interrupted or failed).
  virtual size_t Play(const int16_t* samples, size_t frames) = 0;
  // Capture: blocks until `frames` frames are recorded. Returns how many
  // were filled (fewer when interrupted or failed).
  virtual size_t Capture(int16_t* samples, size_t frames) = 0;
  // Playback: blocks until everything accepted has been heard, or until
  // interrupted or CancelDrain is called (more audio is coming).
  virtual void Drain() {}
  virtual void CancelDrain() {}
  // Drops audio accepted but not yet played.
  virtual void Flush() {}
  // From another thread: makes a blocked Play/Capture/Drain return at once,
  // and later ones too, until Resume.
  virtual void Interrupt() = 0;
  virtual void Resume() = 0;
  // False once the stream can no longer move audio (server gone).
  virtual bool IsHealthy() { return true; }
};

}  // namespace telvano::platform
