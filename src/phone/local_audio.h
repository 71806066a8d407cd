#pragma once
// The local sound paths of the phone as the controller drives them: the one
// loudspeaker player, the one microphone capture, and the system tones.
// The device layer (sound player, sound recorder, tone files) implements
// these; the controller only starts and stops them. All calls are made on
// the GUI thread.

#include <string>
#include <string_view>

#include "media/dsp/audio_processor.h"
#include "media/stream/audio_stream.h"

namespace telvano {

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Plays `source` on the output device named `deviceName` (empty or not
  // found: the default device) at `volumeDb` (-127..127), replacing what
  // played before. False when the device does not open.
  virtual bool Start(AudioSourceRef source, const std::string& deviceName, int volumeDb) = 0;
  virtual void Stop() = 0;
  // When the current playback started, for the echo suppressor's
  // alignment; may be null.
  virtual PlaybackTiming* timing() = 0;
};

class Microphone {
 public:
  virtual ~Microphone() = default;
  // Stops a running capture and captures from the input device named
  // `deviceName` (input `channel`) at `levelDb` into `destination`, in the
  // destination's rate and channels; waits up to 1500 ms for the device to
  // open. False (and the destination released) when it does not.
  virtual bool Start(AudioSinkRef destination, const std::string& deviceName, int channel, int levelDb) = 0;
  // Stops the capture (5000 ms) and releases the destination.
  virtual void Stop() = 0;
};

class PhoneTones {
 public:
  virtual ~PhoneTones() = default;
  // Plays the tone file `name` ("Calling", "Busy", "Ringing", ...) on the
  // speaker, on the ring device when `onRingDevice`. A missing file is
  // logged and the phone goes on silently.
  virtual bool PlayTone(std::string_view name, bool loop, bool onRingDevice) = 0;
  // The key click ("EnableKeyTone" is checked by the caller).
  virtual void PlayKeyClick() = 0;
};

}  // namespace telvano
