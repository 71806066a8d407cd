#pragma once
// MPEG audio Layer III files as sources (MPEG-1 at 32, 44.1 and 48 kHz,
// MPEG-2 at 16, 22.05 and 24 kHz, MPEG-2.5 at 8 to 12 kHz). The framing is
// done here: the last 128 bytes are never read (room for a trailing tag),
// frames are found by their sync word, a Xing/Info or VBRI first frame gives
// the exact length, otherwise the length is estimated from the bit rate of
// the first 8 frames. Frames of another version, rate or channel class are
// skipped (decoding ends after ten of them in a row). The decoding of each
// frame is the platform decoder's; samples come out at full scale 0x200000.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/stream/audio_stream.h"

namespace telvano {

namespace platform {
class Mp3FrameDecoder;
}

struct Mp3FrameHeader {
  int version = 0;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  int bitRateIndex = 0;
  int sampleRateIndex = 0;
  int padding = 0;
  int channelMode = 0;  // 3 = mono
  bool crc = false;
  int bitRate = 0;  // kbit/s
  int sampleRate = 0;
  int frameBytes = 0;
  int samplesPerFrame = 0;
  int sideInfoBytes = 0;
  int channels() const { return channelMode == 3 ? 1 : 2; }
  // Frames that can be decoded with the same set-up as `o`.
  bool SameClass(const Mp3FrameHeader& o) const {
    return version == o.version && sampleRateIndex == o.sampleRateIndex && channels() == o.channels();
  }
};

// Parses a 4-byte Layer III frame header; false for anything else.
bool ParseMp3FrameHeader(const uint8_t* p, Mp3FrameHeader& out);

class Mp3FileReader final : public AudioSource {
 public:
  // Flags: kAudioFileNotOpened when the file cannot be opened,
  // kAudioInvalidFormat when no Layer III frame is found, kAudioNoDecoder
  // when the decoder refuses the format.
  explicit Mp3FileReader(const std::string& path);
  ~Mp3FileReader() override;

  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override { return position_; }
  int64_t End() override;
  void Seek(int64_t frame) override;

  // Frame count from a Xing/Info or VBRI header (0 when there is none).
  int64_t vbrFrames() const { return vbrFrames_; }
  double bytesPerFrame() const { return bytesPerFrame_; }

 private:
  // Finds the next frame header at or after `from`, confirming it by the
  // header that follows unless it sits exactly where one was expected.
  int64_t FindFrame(int64_t from, bool expected, Mp3FrameHeader& out);
  bool DecodeNextFrame();
  void Finish();

  std::FILE* file_ = nullptr;
  int64_t limit_ = 0;       // bytes that may be read: the file less 128
  int64_t firstAudio_ = 0;  // offset of the first audio frame
  Mp3FrameHeader first_;
  int64_t vbrFrames_ = 0;
  double bytesPerFrame_ = 0;
  int samplesPerFrame_ = 1152;
  std::unique_ptr<platform::Mp3FrameDecoder> decoder_;

  int64_t readOffset_ = 0;     // where the next frame is looked for
  int64_t decodedEnd_ = 0;     // frame index after the last decoded frame
  int64_t position_ = 0;
  int64_t length_ = 0;
  bool finished_ = false;
  int foreignRun_ = 0;
  std::vector<uint8_t> frame_;
  std::vector<int32_t> decoded_;  // output of the last frame
  size_t decodedUsed_ = 0;        // frames of it already delivered
};

// An Mp3FileReader (check its flags before playing).
AudioSourceRef OpenMp3File(const std::string& path);

}  // namespace telvano
