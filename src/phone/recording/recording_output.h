#pragma once
// Where a new call recording goes: the recording server link when
// "Recorder"\"Corvessalink" is set, otherwise a WAV file in the recordings
// folder named from the start time and the call name.

#include <functional>
#include <string>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "media/stream/audio_stream.h"

namespace telvano {

struct RecordingContext {
  Clock& clock;
  const Settings& settings;
  Logger& log;
  // The user's documents folder, read when needed (empty: none).
  std::function<std::string()> documentsFolder;

  // The recordings folder as the settings name it now (not created).
  std::string Folder() const;
};

// The output for a recording of `callName` starting now. A file that cannot
// be made gives an empty holder after "Unable to open file: " with its
// path (level 1): the recording then writes nowhere.
AudioSinkRef OpenRecordingOutput(const RecordingContext& context, const std::string& callName);

// The recordings folder, created when missing; empty when there is none.
std::string EnsureRecordingsFolder(const RecordingContext& context);

}  // namespace telvano
