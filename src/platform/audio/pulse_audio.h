#pragma once
// PulseAudio client (also serves PipeWire desktops through pipewire-pulse).
// One connection per process, on a threaded main loop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/pcm_stream.h"

namespace telvano::platform {

struct PulseDevice {
  std::string name;         // the server's device name (used to open it)
  std::string description;  // what users see
};

// An input or output port of a device (microphone, line in, ...).
struct PulsePort {
  std::string name;
  std::string description;
};

// Pulse volumes: kPulseVolumeNorm is 100 %, the device's own full level.
inline constexpr uint32_t kPulseVolumeNorm = 0x10000;

class PulseConnection {
 public:
  // Connects to `server` ("unix:/path", or empty for the desktop's server).
  // Returns null when no server answers within a few seconds; `error` then
  // says why.
  static std::unique_ptr<PulseConnection> Connect(const std::string& server, const std::string& clientName,
                                                  std::string* error);
  virtual ~PulseConnection() = default;

  // Sinks (playback) or sources (capture, monitors included) in the server's
  // order. Asked of the server on every call.
  virtual std::vector<PulseDevice> Devices(AudioDirection direction) = 0;
  // Opens a stream on the named device, or on the server's default (and
  // following it) when `deviceName` is empty. Null on failure.
  virtual std::unique_ptr<PcmStream> Open(AudioDirection direction, const std::string& deviceName,
                                          const AudioFormat& format, const std::string& streamName) = 0;
  virtual bool IsConnected() = 0;

  // Mixer operations. `deviceName` empty means the server's default device.
  // Each returns false when the server refuses or the device is gone.
  //
  // The name of the server's default sink or source; empty when unknown.
  virtual std::string DefaultDeviceName(AudioDirection direction) = 0;
  // Sets every channel of the device to `volume` (0 .. kPulseVolumeNorm
  // and beyond) and its mute switch (mute < 0 leaves the switch alone).
  virtual bool SetVolume(AudioDirection direction, const std::string& deviceName, uint32_t volume, int mute) = 0;
  // The device's volume (the average of its channels) and mute switch.
  virtual bool GetVolume(AudioDirection direction, const std::string& deviceName, uint32_t* volume, bool* mute) = 0;
  // The device's ports in the server's order; `active` (when given) gets
  // the position of the active one, or -1.
  virtual std::vector<PulsePort> Ports(AudioDirection direction, const std::string& deviceName, int* active) = 0;
  virtual bool SetPort(AudioDirection direction, const std::string& deviceName, const std::string& portName) = 0;

  // The volume of this program's own playback streams (their sink inputs),
  // as a desktop's per-application volume: every channel of every playback
  // stream of this connection is set to `volume` now, and streams opened
  // later start at it. The sinks' own volumes are left alone. False when
  // the server refused.
  virtual bool SetOwnPlaybackVolume(uint32_t volume) = 0;
};

}  // namespace telvano::platform
