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
// Paced playback (null, file) plays a player's buffers back to back from
// where the clock placed its first one, as a sound card does: a player's
// samples lie in the speaker file without a gap however late its device
// thread wakes. Only a player whose queue ran dry for longer than a sound
// card's buffer would carry it (60 ms) starts again from the clock.
// Pacing runs on the Clock given, so tests can drive null and file devices
// with a manual clock.

#include <cstdint>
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

// The volumes and input ports of a backend that has a mixer (a sound
// server). Devices are numbered as in AudioBackend: -1 the default, else a
// position in DeviceNames. Levels run from 0 (silence) to 65535 (the
// device's full level). Every operation returns false when the server
// refuses or the device is gone; nothing is changed then.
class AudioMixer {
 public:
  virtual ~AudioMixer() = default;
  // `mute` < 0 leaves the mute switch as it is; 0 switches sound on.
  virtual bool SetLevel(AudioDirection direction, int number, uint32_t level, int mute) = 0;
  virtual bool GetLevel(AudioDirection direction, int number, uint32_t* level, bool* mute) = 0;
  // Descriptions of the device's ports (inputs of a capture device).
  virtual std::vector<std::string> Ports(AudioDirection direction, int number) = 0;
  virtual bool SelectPort(AudioDirection direction, int number, int port) = 0;
  // The level of this program's own playback, whichever device it plays
  // on: the streams playing now and those opened later. The devices' own
  // levels, which every other program shares, stay as they are.
  virtual bool SetOwnPlaybackLevel(uint32_t level) = 0;
  // Position of the server's default device in DeviceNames, or -1.
  virtual int DefaultNumber(AudioDirection direction) = 0;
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
  // Null for a backend without a mixer (null, file).
  virtual AudioMixer* mixer() { return nullptr; }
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

  // The backend's mixer; null when the volumes have to be applied in
  // software by the players and recorders.
  AudioMixer* mixer() { return backend_->mixer(); }

  // Opens device `index` (0 = the default) with 16-bit PCM in `format`.
  // Null when the index is beyond the list, the format is unusable or the
  // backend refuses. A capture device opens stopped.
  std::unique_ptr<AudioDevice> Open(AudioDirection direction, int index, const AudioFormat& format,
                                    AudioDriving driving = AudioDriving::kDeviceThread);

 private:
  Clock& clock_;
  std::unique_ptr<AudioBackend> backend_;
  std::unique_ptr<AudioBackend> null_;
  std::string notice_;
};

}  // namespace telvano
