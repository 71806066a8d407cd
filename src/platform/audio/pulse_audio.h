#pragma once
// PulseAudio client (also serves PipeWire desktops through pipewire-pulse).
// One connection per process, on a threaded main loop.

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/pcm_stream.h"

namespace telvano::platform {

struct PulseDevice {
  std::string name;         // the server's device name (used to open it)
  std::string description;  // what users see
};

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
};

}  // namespace telvano::platform
