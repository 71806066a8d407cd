/*
 * Reads and writes WAV files. Opening walks the chunks for format and data, then picks a reader:
 * plain PCM up to 16 bits is read straight from the file, anything else goes to the platform
 * decoder. Both readers fill what they cannot deliver with zeros and still return the full count.
 * The writer starts with a header whose sizes are marked unknown and puts the real ones in later;
 * the PCM reader treats such a file as still being recorded and looks at the size field again
 * until it is filled in.
 */
#include "media/file/wav_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "media/file/file_source_util.h"
#include "platform/audio/decoders.h"

namespace telvano {

using fileio::Le16;
using fileio::Le32;

namespace {

constexpr size_t kMaxFormatBytes = 8192;
constexpr int kMaxRate = 196000;
// Chunk walks end after this many chunks (a file of tiny chunks would
// otherwise be walked for a long time).
constexpr int kMaxChunks = 100000;

// Filled in by the chunk walk; complete only when FindWaveForm returns true.
struct WavLayout {
  uint16_t tag = 0;
  int channels = 0;
  int rate = 0;
  int bits = 0;
  int64_t dataOffset = 0;
  uint32_t dataSize = 0;
};

// Chunks are padded to an even length, so 5 takes up 6 bytes. The 64-bit result keeps the largest
// sizes from wrapping to 0.
int64_t Even(uint32_t size) { return static_cast<int64_t>(size) + (size & 1); }

// Walks the chunks inside a RIFF/WAVE form starting at `pos`: the format,
// then the data. False when either is missing or the format is unusable.
bool ParseWaveForm(std::FILE* f, int64_t pos, WavLayout& out) {
  uint8_t head[8];
  bool haveFormat = false;
  for (int n = 0; n < kMaxChunks; ++n) {
    if (fileio::ReadAt(f, pos, head, 8) != 8) return false;
    const uint32_t size = Le32(head + 4);
    // Until the format is known a data chunk is stepped over like any other, so the data must
    // follow the format.
    if (!haveFormat) {
      if (std::memcmp(head, "fmt ", 4) == 0) {
        // The fields read below take up 16 bytes.
        if (size < 16 || size > kMaxFormatBytes) return false;
        uint8_t fmt[18] = {};
        if (fileio::ReadAt(f, pos + 8, fmt, 16) != 16) return false;
        out.tag = Le16(fmt);
        out.channels = Le16(fmt + 2);
        // Capped so that a huge value does not turn negative as an int; OpenWavFile then rejects
        // it as above kMaxRate.
        out.rate = static_cast<int>(std::min<uint32_t>(Le32(fmt + 4), 0x7fffffff));
        out.bits = Le16(fmt + 14);
        haveFormat = true;
      }
    } else if (std::memcmp(head, "data", 4) == 0) {
      // The size may be the unknown marker here, which PcmFileReader handles.
      out.dataOffset = pos + 8;
      out.dataSize = size;
      return true;
    }
    if (size == kWavSizeUnknown) return false;  // nothing can follow a chunk of unknown size
    pos += 8 + Even(size);
  }
  return false;
}

// Finds the RIFF/WAVE form among the file's top-level chunks.
bool FindWaveForm(std::FILE* f, WavLayout& out) {
  int64_t pos = 0;
  uint8_t head[12];
  for (int n = 0; n < kMaxChunks; ++n) {
    if (fileio::ReadAt(f, pos, head, 12) != 12) return false;
    const uint32_t size = Le32(head + 4);
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
      // Skips the form's name, size and type. Its size is not consulted; the chunks inside decide.
      return ParseWaveForm(f, pos + 12, out);
    }
    if (size == 4 || size < 3 || size == kWavSizeUnknown) return false;
    pos += 8 + Even(size);
  }
  return false;
}

}  // namespace

AudioSourceRef OpenWavFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return AudioSourceRef(new fileio::UnplayableSource(kAudioFileNotOpened));
  WavLayout w;
  if (!FindWaveForm(f, w) || w.channels < 1 || w.channels > 255 || w.rate < 1 || w.rate > kMaxRate) {
    std::fclose(f);
    return AudioSourceRef(new fileio::UnplayableSource(kAudioInvalidFormat));
  }
  if (w.tag == 1 && w.bits <= 16) {
    // Odd widths use the next full container: 12-bit stereo is read as 16-bit samples, 4 bytes per
    // frame. The block size is computed here, not taken from the file.
    const int bits = w.bits <= 8 ? 8 : 16;
    const int blockAlign = w.channels * (bits / 8);
    // The reader takes over the open file and closes it in its destructor.
    return AudioSourceRef(new PcmFileReader(f, w.rate, w.channels, bits, blockAlign, w.dataOffset, w.dataSize));
  }
  std::fclose(f);
  auto decoder = platform::CompressedWavDecoder::Open(path);
  if (!decoder) return AudioSourceRef(new fileio::UnplayableSource(kAudioNoDecoder));
  return AudioSourceRef(new AcmFileReader(std::move(decoder)));
}

// ---- PcmFileReader ----

PcmFileReader::PcmFileReader(std::FILE* file, int sampleRate, int channels, int bits, int blockAlign,
                             int64_t dataOffset, uint32_t dataLength)
    : AudioSource(sampleRate, kDevicePeak, channels),
      file_(file),
      bits_(bits),
      blockAlign_(blockAlign),
      dataOffset_(dataOffset),
      lengthKnown_(dataLength != kWavSizeUnknown),
      staging_(static_cast<size_t>(channels) * (bits == 8 ? 8192 : 16384)) {
  // An incomplete last frame is dropped: 1001 bytes at 4 bytes per frame give 250 frames.
  if (lengthKnown_) lengthFrames_ = dataLength / static_cast<uint32_t>(blockAlign_);
}

PcmFileReader::~PcmFileReader() { std::fclose(file_); }

// Measures the file on each call, so the end of a file still being written moves along with it.
// Once the header holds a real size, that is adopted for good.
int64_t PcmFileReader::End() {
  const int64_t available = std::max<int64_t>(0, (fileio::FileSize(file_) - dataOffset_) / blockAlign_);
  if (!lengthKnown_) {
    uint8_t size[4];
    // The data chunk's size field is the four bytes directly before the first sample.
    if (fileio::ReadAt(file_, dataOffset_ - 4, size, 4) == 4 && Le32(size) != kWavSizeUnknown) {
      lengthKnown_ = true;  // the recording has been finished
      lengthFrames_ = Le32(size) / static_cast<uint32_t>(blockAlign_);
    } else {
      return available;
    }
  }
  // A header that claims more than the file holds (a cut-off copy) ends
  // where the samples end.
  return std::min(lengthFrames_, available);
}

bool PcmFileReader::IsLive() {
  if (lengthKnown_) return false;
  // Called for its side effect: it sets lengthKnown_ if the header has been completed meanwhile.
  End();
  return !lengthKnown_;
}

// A negative frame is kept as it is and makes Read begin with that much silence.
void PcmFileReader::Seek(int64_t frame) { position_ = std::min(frame, End()); }

// With the position at -100 and a count of 160, the first 100 frames stay zero and the other 60
// come from the start of the data.
size_t PcmFileReader::Read(int32_t* frames, size_t count) {
  const size_t ch = static_cast<size_t>(channels());
  std::memset(frames, 0, count * ch * sizeof(int32_t));
  size_t done = 0;
  if (position_ < 0) {
    // Leading silence before the first frame.
    size_t lead = static_cast<size_t>(std::min<int64_t>(-position_, static_cast<int64_t>(count)));
    done = lead;
    position_ += static_cast<int64_t>(lead);
  }
  if (done < count) {
    const int64_t end = End();
    // This comes to 8192 frames for either sample width.
    const size_t stagingFrames = staging_.size() / static_cast<size_t>(blockAlign_);
    while (done < count && position_ < end) {
      size_t want = static_cast<size_t>(std::min<int64_t>({static_cast<int64_t>(count - done), end - position_,
                                                           static_cast<int64_t>(stagingFrames)}));
      size_t got = fileio::ReadAt(file_, dataOffset_ + position_ * blockAlign_, staging_.data(),
                                  want * static_cast<size_t>(blockAlign_)) /
                   static_cast<size_t>(blockAlign_);
      int32_t* out = frames + done * ch;
      if (bits_ == 8) {
        // 8-bit samples are unsigned around 128. Shifting by 12 puts them on the scale of the
        // 16-bit path: 0 becomes -524288, the same as -32768 * 16.
        for (size_t i = 0; i < got * ch; ++i) out[i] = (static_cast<int32_t>(staging_[i]) - 128) << 12;
      } else {
        for (size_t i = 0; i < got * ch; ++i) {
          out[i] = static_cast<int16_t>(Le16(&staging_[2 * i])) * 16;
        }
      }
      done += got;
      position_ += static_cast<int64_t>(got);
      if (got < want) break;  // short read: the rest stays zero
    }
  }
  return count;
}

// ---- AcmFileReader ----

AcmFileReader::AcmFileReader(std::unique_ptr<platform::CompressedWavDecoder> decoder)
    : AudioSource(decoder->sampleRate(), kDevicePeak, decoder->channels()), decoder_(std::move(decoder)) {
  out_.resize(8192 * static_cast<size_t>(channels()));
}

AcmFileReader::~AcmFileReader() = default;

// The decoder's own frame count serves until decoding has shown where the output really stops.
int64_t AcmFileReader::End() { return endMarker_ >= 0 ? endMarker_ : std::max<int64_t>(decoder_->frames(), 0); }

size_t AcmFileReader::Read(int32_t* frames, size_t count) {
  const size_t ch = static_cast<size_t>(channels());
  std::memset(frames, 0, count * ch * sizeof(int32_t));
  size_t done = 0;
  // Once the end marker is set the decoder is not asked again, and the rest of the buffer stays
  // silent.
  while (done < count && endMarker_ < 0) {
    size_t want = std::min<size_t>(count - done, 8192);
    size_t got = decoder_->Read(out_.data(), want);
    for (size_t i = 0; i < got * ch; ++i) frames[done * ch + i] = out_[i] * 16;
    done += got;
    position_ += static_cast<int64_t>(got);
    if (got < want) endMarker_ = position_;  // no more output: the end is where decoding stopped
  }
  return count;
}

void AcmFileReader::Seek(int64_t frame) {
  const int64_t known = std::max<int64_t>(decoder_->frames(), 0);
  int64_t target = std::clamp<int64_t>(frame, 0, endMarker_ >= 0 ? endMarker_ : known);
  if (decoder_->Seek(target)) {
    position_ = target;
    // Seeking back before the end clears the marker, which lets Read decode again.
    endMarker_ = target >= known ? target : -1;
  } else {
    // When the decoder refuses, the target becomes the end, so Read gives silence from there
    // instead of samples from some other place.
    position_ = target;
    endMarker_ = target;
  }
}

// ---- WavFileWriter ----

AudioSinkRef CreateWavFile(const std::string& path, int sampleRate, int channels) {
  return AudioSinkRef(new WavFileWriter(path, sampleRate, channels));
}

WavFileWriter::WavFileWriter(const std::string& path, int sampleRate, int channels)
    : AudioSink(sampleRate, channels), path_(path) {
  if (channels < 1 || channels > 2 || sampleRate <= 0) {
    // file_ stays null here, which turns the other methods into no-ops.
    set_flags(kAudioInvalidFormat);
    return;
  }
  file_ = std::fopen(path.c_str(), "w+b");  // an existing file is replaced
  if (!file_) {
    set_flags(kAudioSilent);
    return;
  }
  // Marks the file as still being recorded until UpdateHeader writes real sizes.
  WriteHeader(kWavSizeUnknown, kWavSizeUnknown);
}

WavFileWriter::~WavFileWriter() {
  if (!file_) return;
  UpdateHeader();
  std::fclose(file_);
}

// Writes 46 bytes: the 18-byte format chunk ends with an empty extension size at offset 36, and
// the data size at 42 sits directly before the first sample.
void WavFileWriter::WriteHeader(uint32_t riffSize, uint32_t dataSize) {
  uint8_t h[kWavHeaderBytes];
  const uint32_t ch = static_cast<uint32_t>(channels());
  const uint32_t rate = static_cast<uint32_t>(sampleRate());
  std::memcpy(h, "RIFF", 4);
  fileio::PutLe32(h + 4, riffSize);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  fileio::PutLe32(h + 16, 18);
  fileio::PutLe16(h + 20, 1);
  fileio::PutLe16(h + 22, ch);
  fileio::PutLe32(h + 24, rate);
  fileio::PutLe32(h + 28, rate * ch * 2);
  fileio::PutLe16(h + 32, ch * 2);
  fileio::PutLe16(h + 34, 16);
  fileio::PutLe16(h + 36, 0);
  std::memcpy(h + 38, "data", 4);
  fileio::PutLe32(h + 42, dataSize);
  // Pushes out samples still buffered before the position moves to the start.
  if (std::fflush(file_) != 0) writeFailed_ = true;
  std::fseek(file_, 0, SEEK_SET);
  if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) writeFailed_ = true;
  // Hands the new sizes to the system at once, so that a reader with the file open can pick them
  // up.
  if (std::fflush(file_) != 0) writeFailed_ = true;
  // Back to the end, or the next Write would overwrite the first samples.
  std::fseek(file_, 0, SEEK_END);
}

void WavFileWriter::UpdateHeader() {
  if (!file_) return;
  // Sizes stay below the "still recording" marker even for huge files.
  const int64_t data = std::min<int64_t>(framesWritten_ * channels() * 2, 0xFFFFFFF0LL - 38);
  // The RIFF size leaves out its own first 8 bytes: 46 + data - 8. For 1000 mono frames that is
  // 2000 bytes of data and 2038.
  WriteHeader(static_cast<uint32_t>(data + 38), static_cast<uint32_t>(data));
}

void WavFileWriter::Write(const int32_t* frames, size_t count) {
  if (!file_ || count == 0) return;
  const size_t n = count * static_cast<size_t>(channels());
  scratch_.resize(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // The upper limit leaves room for the rounding below: 0x7fff0 + 8 still shifts down to 0x7fff,
    // while a larger value could reach 0x8000 and flip to negative.
    int32_t x = std::clamp<int32_t>(frames[i], -0x80000, 0x7fff0);
    fileio::PutLe16(&scratch_[2 * i], static_cast<uint16_t>(static_cast<int16_t>((x + 8) >> 4)));
  }
  if (std::fwrite(scratch_.data(), 1, scratch_.size(), file_) != scratch_.size()) writeFailed_ = true;
  framesWritten_ += static_cast<int64_t>(count);
}

// Only shortens: a frame beyond what was written is ignored, and a negative one counts as 0. The
// header is not touched here.
void WavFileWriter::Truncate(int64_t frame) {
  if (!file_ || frame > framesWritten_) return;
  framesWritten_ = std::max<int64_t>(frame, 0);
  // Buffered samples must reach the file before it is cut, or they would be written after the cut.
  std::fflush(file_);
  std::error_code ec;
  std::filesystem::resize_file(path_, static_cast<uintmax_t>(kWavHeaderBytes + framesWritten_ * channels() * 2), ec);
  // The old position may lie past the new end, and writing there would leave a gap.
  std::fseek(file_, 0, SEEK_END);
}

}  // namespace telvano
