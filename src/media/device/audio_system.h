#pragma once
// The process's sound system: which backend moves the audio, the device
// lists, and opening devices. Created once by main from the command line
// options and passed by reference to whatever opens sound devices.
//
// Backends:
//   pulse  the PulseAudio server (PipeWire desktops: pipewire-pulse); the
//          devices are the server's sinks and sources by description, and
//          device 0 follows the server's default.
//   null   paced in real time; playback is discarded, capture is silence.
//          Also stands in for device 0 when the backend has no device.
//   file   capture reads the mic file in real time, from its start at each
//          open, silence after its end; playback of the whole run goes to
//          one speaker file: everything played, mixed where players
//          overlap, silence where nothing plays, from the first open to the
//          end of the process. Its header is brought up to date whenever a
//          device closes and when the AudioSystem goes, so the file is
//          always a valid WAVE file.
// Pacing runs on the Clock given, so tests can drive null and file devices
// with a manual clock.

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "media/device/audio_device.h"

namespace telvano {

struct AudioOptions {
  std::string backend;      // "pulse", "null", "file"; empty: pulse when a server answers, else null
  std::string micFile;      // file backend: WAVE file the microphone "hears"
  std::string speakerFile;  // file backend: WAVE file the loudspeaker writes
  std::string pulseServer;  // empty: the desktop's server ($PULSE_SERVER or the default socket)
};

// One backend's view of its devices.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual std::string name() const = 0;
  virtual std::vector<std::string> DeviceNames(AudioDirection direction) = 0;
  // `number` is -1 for the default device, else a position in DeviceNames.
  virtual std::unique_ptr<PcmStream> OpenStream(AudioDirection direction, int number, const AudioFormat& format) = 0;
  // Called after a device of this backend has closed.
  virtual void DeviceClosed() {}
};

class AudioSystem {
 public:
  AudioSystem(const AudioOptions& options, Clock& clock);
  ~AudioSystem();
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  // "pulse", "null" or "file": the backend in use.
  std::string backendName() const { return backend_->name(); }
  // Why the backend in use is not the one asked for (empty when it is).
  const std::string& notice() const { return notice_; }

  // Names of the devices 1, 2, ... (device 0, the default, is not listed).
  std::vector<std::string> DeviceNames(AudioDirection direction);

  // Opens device `index` (0 = the default) with 16-bit PCM in `format`.
  // Null when the index is beyond the list, the format is unusable or the
  // backend refuses. A capture device opens stopped.
  std::unique_ptr<AudioDevice> Open(AudioDirection direction, int index, const AudioFormat& format);

 private:
  Clock& clock_;
  std::unique_ptr<AudioBackend> backend_;
  std::unique_ptr<AudioBackend> null_;
  std::string notice_;
};

}  // namespace telvano
