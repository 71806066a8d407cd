#pragma once
// The phone's audible signals: tone files from the "System Tones" folder on
// the speaker player, and the key click on a player of its own.
//
// A tone is "<folder>/<name>.wav" (the path cut at 259 characters). A file
// that cannot be opened is logged as an error and the phone goes on
// silently. Any later use of the speaker player ends a tone, since starting
// the player replaces what it played.
//
// The tone folder, the devices, "PlayVolume" and "EnableKeyTone" are read
// from the settings at each use. Everything runs on the GUI thread.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "media/device/audio_system.h"
#include "media/device/sound_player.h"
#include "media/stream/audio_stream.h"

namespace telvano {

// The texts for a tone file that cannot be opened, followed by its path:
// for the local tones and hold music, and for the ring-back played into a
// held call during an attended transfer.
inline constexpr const char* kCannotFileSystemFile = "Cannot file system file: ";
inline constexpr const char* kCannotFindSystemFile = "Cannot find system file: ";

class SystemTones {
 public:
  SystemTones(AudioSystem& audio, SoundPlayer& speaker, SoundPlayer& clickPlayer, const Settings& settings,
              Logger& log);

  // Plays tone `name` on the speaker (looped over its whole length when
  // `loop`), on "RingPlayDevice" when `onRingDevice` (the speaker level is
  // left alone), else on "PlayDevice" at "PlayVolume". False when the file
  // is missing (logged) or the device does not open.
  bool PlayTone(std::string_view name, bool loop, bool onRingDevice);
  // The built-in click on the default output, when "EnableKeyTone" is set;
  // independent of the speaker.
  void PlayKeyClick();

  // "<folder>/<name>.wav", cut at 259 characters.
  std::string TonePath(std::string_view name);
  // The tone's file as a source; a missing or unreadable file is logged as
  // `missingText` followed by the path (an error) and gives a silent source.
  AudioSourceRef OpenTone(std::string_view name, std::string_view missingText = kCannotFileSystemFile);
  // Puts the factory tones that are missing into the tone folder (at start).
  std::vector<std::string> InstallMissingTones();

 private:
  AudioSystem& audio_;
  SoundPlayer& speaker_;
  SoundPlayer& clickPlayer_;
  const Settings& settings_;
  Logger& log_;
};

// At start: puts the factory tones that are missing into the "System
// Tones" folder; a file that cannot be written is logged as an error.
void InstallFactoryTonesAtStart(const Settings& settings, Logger& log);

}  // namespace telvano
