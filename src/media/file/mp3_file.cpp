/*
 * Turns a Layer III file into a stream of samples by locating frames itself and passing them one
 * at a time to the platform decoder. The constructor finds the first frame, fixes the format and
 * works out a length and an average frame size in bytes. Read copies from the last decoded frame
 * and calls DecodeNextFrame when it is used up. Seek uses the average size to jump near the target
 * and lets FindFrame pick up the next real header. Read offset, decoded end and position must move
 * together, so Seek sets all of them.
 */
#include "media/file/mp3_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/file/file_source_util.h"
#include "platform/audio/decoders.h"

namespace telvano {
namespace {

constexpr int kBitRates[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},  // MPEG-1
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // MPEG-2 and 2.5
};
constexpr int kSampleRates[3] = {44100, 48000, 32000};
constexpr int kTrailingTagBytes = 128;
constexpr int kMaxFrameBytes = 2881;  // 320 kbit/s at 32 kHz with padding
constexpr int kForeignFrameLimit = 10;
constexpr int kRewindFrames = 4;

}  // namespace

bool ParseMp3FrameHeader(const uint8_t* p, Mp3FrameHeader& h) {
  // Eleven set bits mark the start of a header.
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int versionBits = (p[1] >> 3) & 3;
  if (versionBits == 1) return false;        // reserved
  if (((p[1] >> 1) & 3) != 1) return false;  // Layer III only
  const int br = p[2] >> 4;
  const int sr = (p[2] >> 2) & 3;
  if (br == 0 || br == 15 || sr == 3) return false;
  h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
  h.crc = (p[1] & 1) == 0;
  h.bitRateIndex = br;
  h.sampleRateIndex = sr;
  h.padding = (p[2] >> 1) & 1;
  h.channelMode = p[3] >> 6;
  h.bitRate = kBitRates[h.version == 1 ? 0 : 1][br];
  // Each later version halves the base rate: index 0 gives 44100, 22050 or 11025 Hz.
  h.sampleRate = kSampleRates[sr] >> (h.version - 1);
  const bool mono = h.channelMode == 3;
  if (h.version == 1) {
    h.samplesPerFrame = 1152;
    // The division drops the fraction, which the padding byte makes up for over several frames:
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding.
    h.frameBytes = 144000 * h.bitRate / h.sampleRate + h.padding;
    h.sideInfoBytes = mono ? 17 : 32;
  } else {
    h.samplesPerFrame = 576;
    h.frameBytes = 72000 * h.bitRate / h.sampleRate + h.padding;
    h.sideInfoBytes = mono ? 9 : 17;
  }
  return h.frameBytes > 4;
}

Mp3FileReader::Mp3FileReader(const std::string& path) : AudioSource(44100, platform::kMp3Peak, 2) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    set_flags(kAudioFileNotOpened);
    return;
  }
  limit_ = fileio::FileSize(file_) - kTrailingTagBytes;
  int64_t start = 0;
  uint8_t id3[10];
  // An ID3v2 tag in front of the audio is stepped over; its pictures would
  // otherwise be searched for frames.
  if (limit_ > 10 && fileio::ReadAt(file_, 0, id3, 10) == 10 && std::memcmp(id3, "ID3", 3) == 0 &&
      ((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80) == 0) {
    // The tag size holds seven bits per byte, so bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, and the
    // search starts at 267 with the tag's own 10-byte header added.
    start = 10 + ((int64_t{id3[6]} << 21) | (int64_t{id3[7]} << 14) | (int64_t{id3[8]} << 7) | id3[9]);
    if (id3[5] & 0x10) start += 10;  // footer
    if (start >= limit_) start = 0;
  }
  int64_t off = limit_ > 0 ? FindFrame(start, false, first_) : -1;
  // The tag size may have led past the audio, so the whole file gets a second try.
  if (off < 0 && start > 0) off = FindFrame(0, false, first_);
  if (off < 0) {
    set_flags(kAudioInvalidFormat);
    return;
  }
  // Replaces the 44100 Hz stereo format that the constructor had to pass to the base class.
  set_format(first_.sampleRate, platform::kMp3Peak, first_.channels());
  samplesPerFrame_ = first_.samplesPerFrame;

  // A first frame with empty side information may carry a VBR header.
  uint8_t head[64] = {};
  const size_t got = fileio::ReadAt(file_, off, head, std::min<int64_t>(sizeof head, limit_ - off));
  const size_t side = 4 + (first_.crc ? 2 : 0);
  const size_t tag = side + static_cast<size_t>(first_.sideInfoBytes);
  // Twelve bytes are needed after the side information: the name, the flags and the frame count.
  // For MPEG-1 stereo without CRC the name starts at 4 + 32 = 36.
  bool sideEmpty = got >= tag + 12;
  for (size_t i = side; sideEmpty && i < tag; ++i) sideEmpty = head[i] == 0;
  if (sideEmpty && (std::memcmp(head + tag, "Xing", 4) == 0 || std::memcmp(head + tag, "Info", 4) == 0) &&
      (fileio::Be32(head + tag + 4) & 1)) {
    vbrFrames_ = fileio::Be32(head + tag + 8);
  } else if (got >= 36 + 18 && std::memcmp(head + 36, "VBRI", 4) == 0) {
    // This header sits 36 bytes into the frame whatever the side information's size, with its
    // frame count 14 bytes further on.
    vbrFrames_ = fileio::Be32(head + 36 + 14);
  }
  if (vbrFrames_ > 0) {
    // The frame that carries the count holds no audio, so playing starts at the one after it.
    firstAudio_ = off + first_.frameBytes;
    bytesPerFrame_ = static_cast<double>(std::max<int64_t>(limit_ - firstAudio_, 0)) / static_cast<double>(vbrFrames_);
    length_ = vbrFrames_ * samplesPerFrame_;
  } else {
    firstAudio_ = off;
    // Average bit rate over up to the first 8 frames.
    int64_t pos = off, sum = 0;
    int count = 0;
    Mp3FrameHeader h;
    uint8_t b[4];
    while (count < 8 && pos + 4 <= limit_ && fileio::ReadAt(file_, pos, b, 4) == 4 && ParseMp3FrameHeader(b, h) &&
           h.SameClass(first_)) {
      sum += h.bitRate;
      ++count;
      pos += h.frameBytes;
    }
    const double avg = count ? static_cast<double>(sum) / count : first_.bitRate;
    // Kept as a fraction so that padding averages out: 128 kbit/s at 44100 Hz is 417.96 bytes. A
    // whole number would let seeks drift further off the longer the file is.
    bytesPerFrame_ = (first_.version == 1 ? 144.0 : 72.0) * avg * 1000.0 / first_.sampleRate;
    // Adding 0.9 counts a remainder of a tenth of a frame or more as a whole one: 10.2 frames
    // become 11, 10.05 become 10.
    length_ = static_cast<int64_t>(std::floor(static_cast<double>(limit_ - firstAudio_) / bytesPerFrame_ + 0.9)) *
              samplesPerFrame_;
  }
  decoder_ = platform::Mp3FrameDecoder::Create(first_.sampleRate, first_.channels());
  if (!decoder_) {
    set_flags(kAudioNoDecoder);
    return;
  }
  readOffset_ = firstAudio_;
  // The longest frame the header parser can report is 1441 bytes, so a whole frame fits.
  frame_.resize(kMaxFrameBytes);
  decoded_.reserve(static_cast<size_t>(samplesPerFrame_ * first_.channels()));
}

Mp3FileReader::~Mp3FileReader() {
  if (file_) std::fclose(file_);
}

// Scans in overlapping windows for a sync byte whose header parses and whose frame ends within the
// limit. Chance matches inside audio data are common, hence the check of the following header.
// Returns the frame's offset and fills `out`, or returns -1 and leaves `out` untouched.
int64_t Mp3FileReader::FindFrame(int64_t from, bool expected, Mp3FrameHeader& out) {
  uint8_t window[8192 + 4];
  int64_t base = std::max<int64_t>(from, 0);
  while (base + 4 <= limit_) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(sizeof window, limit_ - base));
    const size_t got = fileio::ReadAt(file_, base, window, want);
    if (got < 4) return -1;
    for (size_t i = 0; i + 4 <= got; ++i) {
      if (window[i] != 0xFF) continue;
      Mp3FrameHeader h;
      if (!ParseMp3FrameHeader(window + i, h)) continue;
      const int64_t at = base + static_cast<int64_t>(i);
      if (at + h.frameBytes > limit_) continue;  // cut off by the end
      bool confirmed = expected && at == from;
      if (!confirmed) {
        uint8_t next[4];
        Mp3FrameHeader n;
        // A frame with no room for another header behind it is accepted as the last one.
        confirmed = at + h.frameBytes + 4 > limit_ ||
                    (fileio::ReadAt(file_, at + h.frameBytes, next, 4) == 4 && ParseMp3FrameHeader(next, n) &&
                     n.SameClass(h));
      }
      if (confirmed) {
        out = h;
        return at;
      }
    }
    // Stepping back three bytes keeps a header that straddles two windows from being missed.
    base += static_cast<int64_t>(got) - 3;
  }
  return -1;
}

void Mp3FileReader::Finish() {
  finished_ = true;
  length_ = decodedEnd_;  // decoding ended: the length is what was reached
}

bool Mp3FileReader::DecodeNextFrame() {
  while (!finished_) {
    Mp3FrameHeader h;
    const int64_t at = FindFrame(readOffset_, true, h);
    if (at < 0) {
      Finish();
      return false;
    }
    // Moved on before the class check, so a skipped frame is not found again.
    readOffset_ = at + h.frameBytes;
    if (!h.SameClass(first_)) {
      if (++foreignRun_ >= kForeignFrameLimit) {
        Finish();
        return false;
      }
      continue;
    }
    // Only an unbroken run of foreign frames ends decoding; one matching frame starts the count
    // afresh.
    foreignRun_ = 0;
    const size_t bytes = static_cast<size_t>(h.frameBytes);
    if (fileio::ReadAt(file_, at, frame_.data(), bytes) != bytes) {
      Finish();
      return false;
    }
    const size_t ch = static_cast<size_t>(channels());
    decoded_.assign(static_cast<size_t>(samplesPerFrame_) * ch, 0);
    // Every frame counts as one frame's worth of samples, silent where the
    // decoder gave nothing (a damaged frame, an empty bit reservoir).
    decoder_->Decode(frame_.data(), bytes, decoded_.data(), static_cast<size_t>(samplesPerFrame_));
    decodedUsed_ = 0;
    decodedEnd_ += samplesPerFrame_;
    // Without an exact count the length is estimated anew after each frame: what is decoded plus
    // what the remaining bytes should hold.
    if (vbrFrames_ == 0) {
      length_ = decodedEnd_ + static_cast<int64_t>(std::floor(
                                  static_cast<double>(std::max<int64_t>(limit_ - readOffset_, 0)) / bytesPerFrame_ +
                                  0.9)) *
                                  samplesPerFrame_;
    }
    return true;
  }
  return false;
}

int64_t Mp3FileReader::End() {
  if (IsSilent()) return 0;
  // An estimate may fall behind what was already delivered; the end is never reported before the
  // position.
  return std::max(length_, position_);
}

// Returns `count` in every case; whatever lies past the end or cannot be decoded stays zero.
size_t Mp3FileReader::Read(int32_t* frames, size_t count) {
  const size_t ch = static_cast<size_t>(channels());
  std::memset(frames, 0, count * ch * sizeof(int32_t));
  if (IsSilent()) return count;
  size_t done = 0;
  while (done < count) {
    const size_t have = decoded_.size() / ch - decodedUsed_;
    if (have == 0) {
      if (!DecodeNextFrame()) break;
      continue;
    }
    const size_t n = std::min(have, count - done);
    std::memcpy(frames + done * ch, decoded_.data() + decodedUsed_ * ch, n * ch * sizeof(int32_t));
    decodedUsed_ += n;
    done += n;
    position_ += static_cast<int64_t>(n);
  }
  return count;
}

// Restarts up to four frames early. With 1152 samples per frame, seeking to 10000 gives target 8
// and start 4: frames 4 to 7 are decoded and dropped, the position becomes 9216, then frame 8 is
// decoded and 784 of its samples are skipped.
void Mp3FileReader::Seek(int64_t frame) {
  if (IsSilent()) return;
  frame = std::max<int64_t>(frame, 0);
  const int64_t target = frame / samplesPerFrame_;
  const int64_t start = std::max<int64_t>(target - kRewindFrames, 0);
  decoder_->Reset();
  decoded_.clear();
  decodedUsed_ = 0;
  finished_ = false;
  foreignRun_ = 0;
  readOffset_ = firstAudio_ + static_cast<int64_t>(static_cast<double>(start) * bytesPerFrame_);
  decodedEnd_ = start * samplesPerFrame_;
  // Finish may have replaced the exact length with the point where decoding stopped.
  if (vbrFrames_ > 0) length_ = vbrFrames_ * samplesPerFrame_;
  position_ = decodedEnd_;
  // The frames before the target refill the bit reservoir; their output is
  // dropped.
  for (int64_t f = start; f < target; ++f) {
    if (!DecodeNextFrame()) break;
    decoded_.clear();
  }
  // Taken before the target frame is decoded, since that moves decodedEnd_ past it.
  position_ = decodedEnd_;
  if (!finished_ && frame > position_ && DecodeNextFrame()) {
    decodedUsed_ = std::min<size_t>(static_cast<size_t>(frame - position_), decoded_.size() / channels());
    position_ += static_cast<int64_t>(decodedUsed_);
  }
}

AudioSourceRef OpenMp3File(const std::string& path) { return AudioSourceRef(new Mp3FileReader(path)); }

}  // namespace telvano
