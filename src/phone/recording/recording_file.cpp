#include "phone/recording/recording_file.h"

namespace telvano {

AudioSinkRef RecordingFile::Create(const std::string& path, Logger& log) {
  auto writer = path.empty() ? nullptr : std::make_unique<WavFileWriter>(path, kSampleRate, 1);
  if (!writer || writer->IsSilent() || writer->writeFailed()) {
    log.LogPair("Unable to open file: ", path, kLogError, LogOrigin::kOutside);
    return AudioSinkRef();
  }
  return AudioSinkRef(new RecordingFile(path, log, std::move(writer)));
}

RecordingFile::RecordingFile(std::string path, Logger& log, std::unique_ptr<WavFileWriter> writer)
    : AudioSink(kSampleRate, 1), path_(std::move(path)), log_(log), writer_(std::move(writer)) {
  // From the start a complete file of no samples, not one "still being
  // written" whose length a reader would have to guess.
  Sync();
}

RecordingFile::~RecordingFile() {
  if (!failed_) Sync();
  // The writer's own close writes the final header once more.
}

void RecordingFile::Write(const int32_t* frames, size_t count) {
  if (failed_ || count == 0) return;
  writer_->Write(frames, count);
  sinceHeader_ += static_cast<int64_t>(count);
  if (writer_->writeFailed() || sinceHeader_ >= kHeaderEveryFrames) Sync();
}

void RecordingFile::Sync() {
  sinceHeader_ = 0;
  if (!writer_->writeFailed()) writer_->UpdateHeader();
  if (!writer_->writeFailed()) {
    lastGoodFrames_ = writer_->framesWritten();
    return;
  }
  // What came after the last complete update may be torn: the file keeps
  // only what the header last described.
  failed_ = true;
  writer_->Truncate(lastGoodFrames_);
  writer_->UpdateHeader();
  log_.LogPair("Unable to write file: ", path_, kLogError, LogOrigin::kOutside);
}

}  // namespace telvano
