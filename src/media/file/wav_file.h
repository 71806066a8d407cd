#pragma once
// WAVE files as sources and sinks of the audio graph.
//
// OpenWavFile reads PCM of up to 16 bits itself and hands every other WAVE
// format to the platform's decoder. A file whose sizes are 0xFFFFFFFF is
// still being recorded: it reads as live and grows until the writer closes
// it. CreateWavFile writes 16-bit PCM behind a fixed 46-byte header.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/stream/audio_stream.h"

namespace telvano {

namespace platform {
class CompressedWavDecoder;
}

// A PcmFileReader, an AcmFileReader, or a SilenceSource whose flags say why
// nothing can be played (kAudioInvalidFormat, kAudioFileNotOpened,
// kAudioNoDecoder).
AudioSourceRef OpenWavFile(const std::string& path);

// A WavFileWriter; its flags have bit 0 set when the file cannot be created.
AudioSinkRef CreateWavFile(const std::string& path, int sampleRate, int channels);

inline constexpr uint32_t kWavSizeUnknown = 0xFFFFFFFF;
inline constexpr int kWavHeaderBytes = 46;

// Plain PCM, 8 or 16 bits per sample, at peak kDevicePeak.
class PcmFileReader final : public AudioSource {
 public:
  // `dataLength` is the data chunk's size in bytes (kWavSizeUnknown while
  // the file is being recorded).
  PcmFileReader(std::FILE* file, int sampleRate, int channels, int bits, int blockAlign, int64_t dataOffset,
                uint32_t dataLength);
  ~PcmFileReader() override;

  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override { return position_; }
  int64_t End() override;
  void Seek(int64_t frame) override;
  bool IsLive() override;

 private:
  std::FILE* file_;
  const int bits_;
  const int blockAlign_;
  const int64_t dataOffset_;
  bool lengthKnown_;
  int64_t lengthFrames_ = 0;
  int64_t position_ = 0;
  std::vector<uint8_t> staging_;
};

// Any other WAVE format, decoded to 16-bit PCM at the file's rate and
// channels, at peak kDevicePeak.
class AcmFileReader final : public AudioSource {
 public:
  AcmFileReader(std::unique_ptr<platform::CompressedWavDecoder> decoder);
  ~AcmFileReader() override;

  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override { return position_; }
  int64_t End() override;
  void Seek(int64_t frame) override;

 private:
  std::unique_ptr<platform::CompressedWavDecoder> decoder_;
  int64_t position_ = 0;
  int64_t endMarker_ = -1;  // frames delivered when decoding ended early
  std::vector<int16_t> out_;
};

class WavFileWriter final : public AudioSink {
 public:
  WavFileWriter(const std::string& path, int sampleRate, int channels);
  // Writes the final header (both sizes) and closes.
  ~WavFileWriter() override;

  // Converts to 16 bits ((x + 8) >> 4, limited) and appends.
  void Write(const int32_t* frames, size_t count) override;
  // Cuts the data back to `frame` frames when it does not exceed the frames
  // written.
  void Truncate(int64_t frame) override;
  // Writes the header with the current sizes (the file stays open).
  void UpdateHeader();
  int64_t framesWritten() const { return framesWritten_; }
  // A write or flush failed (a full disk): what the file holds may be
  // short of what was written to it.
  bool writeFailed() const { return writeFailed_; }

 private:
  void WriteHeader(uint32_t riffSize, uint32_t dataSize);

  std::string path_;
  std::FILE* file_ = nullptr;
  int64_t framesWritten_ = 0;
  bool writeFailed_ = false;
  std::vector<uint8_t> scratch_;
};

}  // namespace telvano
