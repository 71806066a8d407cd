#pragma once
// A call recording's WAV file, kept readable while it grows: every half
// second of audio the data written so far is handed to the system and the
// header is rewritten with the sizes it now has, so that a player opening
// the file mid-call, or after the phone was killed, finds a complete WAVE
// file holding everything up to the last update. Only the 46 header bytes
// are written again; the samples are written once.
//
// A failing write (a full disk) cuts the file back to the last complete
// update, logs "Unable to write file: " with the path (level 1) once, and
// drops the rest of the recording; the call goes on.
//
// Threads: written by the call recorder under its lock; created and
// released on the GUI thread.

#include <memory>
#include <string>

#include "foundation/logger.h"
#include "media/file/wav_file.h"
#include "media/stream/audio_stream.h"

namespace telvano {

class RecordingFile final : public AudioSink {
 public:
  static constexpr int kSampleRate = 8000;
  // How often the header follows the data.
  static constexpr int64_t kHeaderEveryFrames = 4000;

  // The file at `path` (8000 Hz mono 16-bit), or an empty holder after
  // logging "Unable to open file: " with the path (level 1).
  static AudioSinkRef Create(const std::string& path, Logger& log);
  ~RecordingFile() override;

  void Write(const int32_t* frames, size_t count) override;
  bool failed() const { return failed_; }

 private:
  RecordingFile(std::string path, Logger& log, std::unique_ptr<WavFileWriter> writer);
  // Flushes and rewrites the header; on failure cuts back and gives up.
  void Sync();

  std::string path_;
  Logger& log_;
  std::unique_ptr<WavFileWriter> writer_;
  int64_t sinceHeader_ = 0;
  int64_t lastGoodFrames_ = 0;
  bool failed_ = false;
};

}  // namespace telvano
