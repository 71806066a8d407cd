#pragma once
// Sound decoders from the distribution's libraries, behind small interfaces:
// compressed WAVE formats through libsndfile and MPEG audio Layer III frames
// through libmpg123. The file framing around the MPEG frames is the caller's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace telvano::platform {

// A WAVE file whose samples are not plain PCM (u-law, A-law, IMA and MS
// ADPCM, GSM 6.10, ...), decoded to 16-bit PCM at the file's rate.
class CompressedWavDecoder {
 public:
  // Null when the file is not a WAVE format the library can decode.
  static std::unique_ptr<CompressedWavDecoder> Open(const std::string& path);
  virtual ~CompressedWavDecoder() = default;

  virtual int sampleRate() const = 0;
  virtual int channels() const = 0;
  // Frames in the file as the library counts them.
  virtual int64_t frames() const = 0;
  // Decodes up to `count` frames; returns the number decoded (0 at the end
  // or on a decoding error).
  virtual size_t Read(int16_t* out, size_t count) = 0;
  virtual bool Seek(int64_t frame) = 0;
};

// Full scale of the decoded MPEG samples.
inline constexpr int32_t kMp3Peak = 0x200000;

// Decodes whole Layer III frames one at a time, keeping the bit reservoir
// and filter memories between them.
class Mp3FrameDecoder {
 public:
  // Output at this rate and channel count (1 or 2); null when the library
  // refuses the format.
  static std::unique_ptr<Mp3FrameDecoder> Create(int sampleRate, int channels);
  virtual ~Mp3FrameDecoder() = default;

  // Decodes one complete frame (header included) and writes at most
  // `maxFrames` interleaved frames to `out` at full scale kMp3Peak. Returns
  // the number of frames produced: 0 for a frame that gave no output.
  virtual size_t Decode(const uint8_t* frame, size_t bytes, int32_t* out, size_t maxFrames) = 0;
  // Clears every decoding memory (before decoding from another place).
  virtual void Reset() = 0;
};

}  // namespace telvano::platform
