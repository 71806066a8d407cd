#include "platform/audio/decoders.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace telvano::platform {
namespace {

class SndfileDecoder final : public CompressedWavDecoder {
 public:
  SndfileDecoder(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
  ~SndfileDecoder() override { sf_close(file_); }

  int sampleRate() const override { return info_.samplerate; }
  int channels() const override { return info_.channels; }
  int64_t frames() const override { return info_.frames; }

  size_t Read(int16_t* out, size_t count) override {
    sf_count_t n = sf_readf_short(file_, out, static_cast<sf_count_t>(count));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  bool Seek(int64_t frame) override { return sf_seek(file_, frame, SEEK_SET) >= 0; }

 private:
  SNDFILE* file_;
  SF_INFO info_;
};

class Mpg123Decoder final : public Mp3FrameDecoder {
 public:
  Mpg123Decoder(mpg123_handle* handle, int channels) : handle_(handle), channels_(channels) {}
  ~Mpg123Decoder() override { mpg123_delete(handle_); }

  size_t Decode(const uint8_t* frame, size_t bytes, int32_t* out, size_t maxFrames) override {
    if (mpg123_feed(handle_, frame, bytes) != MPG123_OK) return 0;
    size_t produced = 0;
    for (int guard = 0; guard < 16; ++guard) {
      off_t num = 0;
      unsigned char* audio = nullptr;
      size_t audioBytes = 0;
      int rc = mpg123_decode_frame(handle_, &num, &audio, &audioBytes);
      if (rc == MPG123_NEW_FORMAT) continue;
      if (rc != MPG123_OK) break;
      const float* samples = reinterpret_cast<const float*>(audio);
      size_t frames = audioBytes / (sizeof(float) * static_cast<size_t>(channels_));
      frames = std::min(frames, maxFrames - produced);
      for (size_t i = 0; i < frames * static_cast<size_t>(channels_); ++i) {
        // Decoded values may overshoot full scale slightly; keep them, only
        // bounded so that the conversion is defined.
        float v = std::clamp(samples[i], -8.0f, 8.0f);
        out[produced * static_cast<size_t>(channels_) + i] = static_cast<int32_t>(std::lrint(v * kMp3Peak));
      }
      produced += frames;
      if (produced >= maxFrames) break;
    }
    return produced;
  }

  void Reset() override { mpg123_open_feed(handle_); }

 private:
  mpg123_handle* handle_;
  int channels_;
};

}  // namespace

std::unique_ptr<CompressedWavDecoder> CompressedWavDecoder::Open(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return nullptr;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) || info.channels <= 0 || info.samplerate <= 0) {
    sf_close(file);
    return nullptr;
  }
  return std::make_unique<SndfileDecoder>(file, info);
}

std::unique_ptr<Mp3FrameDecoder> Mp3FrameDecoder::Create(int sampleRate, int channels) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { mpg123_init(); });
  if (channels != 1 && channels != 2) return nullptr;
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) return nullptr;
  // The caller hands over exactly the frames it accepted: no gapless
  // trimming, no info-frame handling, no resampling, no read-ahead.
  mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_NO_FRANKENSTEIN | MPG123_IGNORE_INFOFRAME,
               0);
  mpg123_format_none(h);
  if (mpg123_format(h, sampleRate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK ||
      mpg123_open_feed(h) != MPG123_OK) {
    mpg123_delete(h);
    return nullptr;
  }
  return std::make_unique<Mpg123Decoder>(h, channels);
}

}  // namespace telvano::platform
