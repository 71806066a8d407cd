#include "media/device/audio_system.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "foundation/event.h"
#include "media/file/wav_file.h"
#include "platform/audio/pulse_audio.h"

namespace telvano {
namespace {

bool UsableFormat(const AudioFormat& f) {
  return f.sampleRate >= 1 && f.sampleRate <= 384000 && f.channels >= 1 && f.channels <= 8;
}

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Maps `inFrames` frames of `inChannels` onto `outFrames` frames of
// `outChannels` by linear interpolation (a plain copy when the shapes
// match). Channels: to mono the average, from mono a copy, otherwise by
// position.
void Stretch(const int16_t* in, size_t inFrames, int inChannels, int16_t* out, size_t outFrames, int outChannels) {
  if (outFrames == 0) return;
  if (inFrames == 0) {
    std::fill(out, out + outFrames * outChannels, int16_t{0});
    return;
  }
  auto sample = [&](size_t frame, int channel) -> int32_t {
    const int16_t* f = in + frame * inChannels;
    if (outChannels == 1 && inChannels > 1) {
      int32_t sum = 0;
      for (int c = 0; c < inChannels; ++c) sum += f[c];
      return sum / inChannels;
    }
    return f[channel % inChannels];
  };
  for (size_t i = 0; i < outFrames; ++i) {
    size_t num = i * inFrames;
    size_t k = num / outFrames;
    size_t rem = num % outFrames;
    for (int c = 0; c < outChannels; ++c) {
      int32_t a = sample(k, c);
      int32_t b = k + 1 < inFrames ? sample(k + 1, c) : a;
      out[i * outChannels + c] =
          Clamp16(a + static_cast<int64_t>(b - a) * static_cast<int64_t>(rem) / static_cast<int64_t>(outFrames));
    }
  }
}

// How long a paced playback stream that has run dry keeps its place: a
// block queued within this time of the previous block's end follows it
// without a gap, as a sound card's own buffer would carry it over; after
// that the stream starts again from now.
constexpr int64_t kRunOnMs = 60;

// Real-time pacing of one stream on the clock: frame f of the stream is
// due at origin + f / rate.
class Pacer {
 public:
  Pacer(Clock& clock, int rate) : clock_(clock), rate_(rate), originMs_(clock.NowMs()) {}

  int64_t originMs() const { return originMs_; }
  // A fresh timeline from now (also: the next block of a playback stream
  // is placed at now).
  void Restart() {
    originMs_ = clock_.NowMs();
    cursor_ = 0;
    playing_ = false;
    dry_ = false;
  }
  int64_t cursor() const { return cursor_; }
  void Advance(int64_t frames) { cursor_ += frames; }
  // The frame that is being heard now.
  int64_t FrameNow() { return (clock_.NowMs() - originMs_) * rate_ / 1000; }

  // Playback: where the next block starts. Blocks follow each other back
  // to back, however late the device thread comes for them (a wait ends
  // on a whole millisecond, often after the block's exact end); the clock
  // places a block only when the stream starts and when it ran dry for
  // longer than kRunOnMs.
  int64_t StartBlock() {
    if (!playing_ || (dry_ && clock_.NowMs() > DueMs(cursor_) + kRunOnMs)) {
      cursor_ = std::max(cursor_, FrameNow());
    }
    playing_ = true;
    dry_ = false;
    return cursor_;
  }
  // Playback: nothing was queued after the block just played.
  void RanDry() { dry_ = true; }

  // Waits until `frame` is due; false when interrupted first.
  bool WaitFor(int64_t frame) {
    for (;;) {
      if (interrupt_.IsSet()) return false;
      const int64_t due = DueMs(frame);
      const int64_t now = clock_.NowMs();
      if (now >= due) return true;
      if (WaitAny(clock_, {&interrupt_}, due - now) == 0) return false;
    }
  }
  // Waits until the `frames` frames from `start` on have been heard;
  // returns how many were (fewer when interrupted first).
  size_t WaitHeard(int64_t start, size_t frames) {
    if (WaitFor(start + static_cast<int64_t>(frames))) return frames;
    return static_cast<size_t>(std::clamp<int64_t>(FrameNow() - start, 0, static_cast<int64_t>(frames)));
  }
  void Interrupt() { interrupt_.Set(); }
  void Resume() { interrupt_.Reset(); }

 private:
  // The millisecond from which `frame` counts as heard (rounded up).
  int64_t DueMs(int64_t frame) const { return originMs_ + (frame * 1000 + rate_ - 1) / rate_; }

  Clock& clock_;
  const int rate_;
  int64_t originMs_;
  int64_t cursor_ = 0;
  bool playing_ = false;  // playback: a block has been played since the start
  bool dry_ = false;      // playback: the device had nothing more queued
  Event interrupt_;
};

class NullStream final : public PcmStream {
 public:
  NullStream(Clock& clock, AudioFormat format) : pacer_(clock, format.sampleRate), format_(format) {}

  size_t Play(const int16_t*, size_t frames) override {
    const int64_t start = pacer_.StartBlock();
    const size_t done = pacer_.WaitHeard(start, frames);
    pacer_.Advance(static_cast<int64_t>(done));
    return done;
  }

  size_t Capture(int16_t* samples, size_t frames) override {
    const int64_t start = pacer_.cursor();
    const size_t done = pacer_.WaitHeard(start, frames);
    std::fill(samples, samples + done * format_.channels, int16_t{0});
    pacer_.Advance(static_cast<int64_t>(done));
    return done;
  }

  void Drain() override { pacer_.RanDry(); }
  void Flush() override {
    // Capture restarts its timeline so that no backlog is delivered at
    // once; playback starts its next block from now.
    pacer_.Restart();
  }
  void Interrupt() override { pacer_.Interrupt(); }
  void Resume() override { pacer_.Resume(); }

 private:
  Pacer pacer_;
  const AudioFormat format_;
};

class NullBackend final : public AudioBackend {
 public:
  explicit NullBackend(Clock& clock) : clock_(clock) {}
  std::string name() const override { return "null"; }
  std::vector<std::string> DeviceNames(AudioDirection direction) override {
    return {direction == AudioDirection::kPlayback ? "Null Output" : "Null Input"};
  }
  std::unique_ptr<PcmStream> OpenStream(AudioDirection, int number, const AudioFormat& format) override {
    if (number > 0) return nullptr;
    return std::make_unique<NullStream>(clock_, format);
  }

 private:
  Clock& clock_;
};

// The loudspeaker file of the file backend: one timeline from the first
// open, in the format of the first player. Players add what they have
// played; the file is written up to the earliest point any player may still
// add to.
class SpeakerFile {
  static constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

 public:
  SpeakerFile(Clock& clock, std::string path) : clock_(clock), path_(std::move(path)) {}

  ~SpeakerFile() { Finish(); }

  // Returns the file's format; creates the file on the first call.
  AudioFormat Attach(const AudioFormat& playerFormat) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writer_) {
      format_ = playerFormat;
      originMs_ = clock_.NowMs();
      writer_ = std::make_unique<WavFileWriter>(path_, format_.sampleRate, format_.channels);
      writer_->UpdateHeader();
    }
    return format_;
  }

  int64_t FrameAtMs(int64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    return (ms - originMs_) * format_.sampleRate / 1000;
  }

  // The player may still add from `frame` on: nothing from there is
  // written while the file's own frame count is below `holdUntil`.
  void Reserve(const void* player, int64_t frame, int64_t holdUntil = kForever) {
    std::lock_guard<std::mutex> lock(mutex_);
    reserved_[player] = {frame, holdUntil};
  }
  // The player adds nothing more until its next block, which starts from
  // now.
  void Release(const void* player) {
    std::lock_guard<std::mutex> lock(mutex_);
    reserved_.erase(player);
  }

  // Adds `frames` frames (file format) at file frame `at`, keeps the
  // player's place at their end (its next block goes on from there) and
  // writes out what no player can change any more.
  void Add(const void* player, int64_t at, const int16_t* samples, size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    reserved_[player] = {at + static_cast<int64_t>(frames), kForever};
    const size_t ch = static_cast<size_t>(format_.channels);
    for (size_t i = 0; i < frames; ++i) {
      int64_t f = at + static_cast<int64_t>(i);
      if (f < written_) continue;  // already on disk
      size_t slot = static_cast<size_t>(f - written_);
      if (mix_.size() < (slot + 1) * ch) mix_.resize((slot + 1) * ch, 0);
      for (size_t c = 0; c < ch; ++c) mix_[slot * ch + c] += samples[i * ch + c];
    }
    WriteUpTo();
  }

  // A player closed: write what is final and bring the header up to date.
  void DeviceClosed(const void* player) {
    std::lock_guard<std::mutex> lock(mutex_);
    reserved_.erase(player);
    if (!writer_) return;
    WriteUpTo();
    writer_->UpdateHeader();
  }

  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writer_) return;
    reserved_.clear();
    WriteUpTo();
    writer_->UpdateHeader();
  }

 private:
  int64_t FrameNowLocked() { return (clock_.NowMs() - originMs_) * format_.sampleRate / 1000; }

  struct Reservation {
    int64_t frame;
    int64_t holdUntil;
  };

  // Writes up to now, or to the earliest place a player may still add to.
  void WriteUpTo() {
    const int64_t now = FrameNowLocked();
    int64_t limit = now;
    for (const auto& [p, r] : reserved_) {
      if (now < r.holdUntil) limit = std::min(limit, r.frame);
    }
    if (!writer_ || limit <= written_) return;
    const size_t ch = static_cast<size_t>(format_.channels);
    std::vector<int32_t> block;
    while (written_ < limit) {
      size_t n = static_cast<size_t>(std::min<int64_t>(limit - written_, 8192));
      block.assign(n * ch, 0);
      size_t have = std::min(n * ch, mix_.size());
      for (size_t i = 0; i < have; ++i) block[i] = Clamp16(mix_[i]) * 16;
      mix_.erase(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(have));
      writer_->Write(block.data(), n);
      written_ += static_cast<int64_t>(n);
    }
  }

  Clock& clock_;
  const std::string path_;
  std::mutex mutex_;
  AudioFormat format_;
  int64_t originMs_ = 0;
  std::unique_ptr<WavFileWriter> writer_;
  int64_t written_ = 0;
  std::vector<int32_t> mix_;  // frames from written_ on, summed
  std::map<const void*, Reservation> reserved_;
};

class SpeakerStream final : public PcmStream {
 public:
  SpeakerStream(Clock& clock, SpeakerFile& file, AudioFormat format)
      : file_(file), format_(format), fileFormat_(file.Attach(format)), pacer_(clock, format.sampleRate) {
    baseFrame_ = file_.FrameAtMs(pacer_.originMs());
  }
  ~SpeakerStream() override { file_.DeviceClosed(this); }

  // The player's blocks lie back to back in the file from where the clock
  // placed its start (Pacer::StartBlock).
  size_t Play(const int16_t* samples, size_t frames) override {
    const int64_t start = pacer_.StartBlock();
    const int64_t at = FileFrame(start);
    file_.Reserve(this, at);
    const size_t done = pacer_.WaitHeard(start, frames);
    // Only what has been heard reaches the file.
    const int64_t outFrames = FileFrame(start + static_cast<int64_t>(done)) - at;
    converted_.resize(static_cast<size_t>(std::max<int64_t>(outFrames, 0)) * fileFormat_.channels);
    Stretch(samples, done, format_.channels, converted_.data(), static_cast<size_t>(std::max<int64_t>(outFrames, 0)),
            fileFormat_.channels);
    file_.Add(this, at, converted_.data(), static_cast<size_t>(std::max<int64_t>(outFrames, 0)));
    pacer_.Advance(static_cast<int64_t>(done));
    return done;
  }
  size_t Capture(int16_t*, size_t) override { return 0; }
  // Ran dry: the file keeps this player's place a little longer than the
  // pacer lets a late block continue, so that such a block always finds
  // its place unwritten.
  void Drain() override {
    pacer_.RanDry();
    const int64_t end = FileFrame(pacer_.cursor());
    file_.Reserve(this, end, end + 2 * kRunOnMs * fileFormat_.sampleRate / 1000);
  }
  void Flush() override {
    pacer_.Restart();
    baseFrame_ = file_.FrameAtMs(pacer_.originMs());
    file_.Release(this);
  }
  void Interrupt() override { pacer_.Interrupt(); }
  void Resume() override { pacer_.Resume(); }

 private:
  int64_t FileFrame(int64_t streamFrame) const {
    return baseFrame_ + streamFrame * fileFormat_.sampleRate / format_.sampleRate;
  }

  SpeakerFile& file_;
  const AudioFormat format_;
  const AudioFormat fileFormat_;
  Pacer pacer_;
  int64_t baseFrame_ = 0;
  std::vector<int16_t> converted_;
};

class MicStream final : public PcmStream {
 public:
  MicStream(Clock& clock, AudioSourceRef source, AudioFormat format)
      : source_(std::move(source)), format_(format), pacer_(clock, format.sampleRate) {}

  size_t Play(const int16_t*, size_t) override { return 0; }

  size_t Capture(int16_t* samples, size_t frames) override {
    const int64_t start = pacer_.cursor();
    const size_t done = pacer_.WaitHeard(start, frames);
    // Source frames for the stream frames [start, start + done).
    const int rate = source_->sampleRate();
    const int64_t s0 = (delivered_) * rate / format_.sampleRate;
    const int64_t s1 = (delivered_ + static_cast<int64_t>(done)) * rate / format_.sampleRate;
    const size_t n = static_cast<size_t>(s1 - s0);
    const int ch = source_->channels();
    raw_.resize(n * ch);
    pcm_.resize(n * ch);
    if (n) source_->Read(raw_.data(), n);
    for (size_t i = 0; i < n * ch; ++i) pcm_[i] = Clamp16((static_cast<int64_t>(raw_[i]) + 8) >> 4);
    Stretch(pcm_.data(), n, ch, samples, done, format_.channels);
    delivered_ += static_cast<int64_t>(done);
    pacer_.Advance(static_cast<int64_t>(done));
    return done;
  }

  void Flush() override { pacer_.Restart(); }
  void Interrupt() override { pacer_.Interrupt(); }
  void Resume() override { pacer_.Resume(); }

 private:
  AudioSourceRef source_;
  const AudioFormat format_;
  Pacer pacer_;
  int64_t delivered_ = 0;  // stream frames taken from the file so far
  std::vector<int32_t> raw_;
  std::vector<int16_t> pcm_;
};

class FileBackend final : public AudioBackend {
 public:
  FileBackend(Clock& clock, const AudioOptions& options)
      : clock_(clock), micPath_(options.micFile), speaker_(options.speakerFile.empty() ? nullptr
                                                                : std::make_unique<SpeakerFile>(clock, options.speakerFile)) {}

  std::string name() const override { return "file"; }
  std::vector<std::string> DeviceNames(AudioDirection direction) override {
    return {direction == AudioDirection::kPlayback ? "Speaker File" : "Mic File"};
  }
  std::unique_ptr<PcmStream> OpenStream(AudioDirection direction, int number, const AudioFormat& format) override {
    if (number > 0) return nullptr;
    if (direction == AudioDirection::kPlayback) {
      if (!speaker_) return std::make_unique<NullStream>(clock_, format);
      return std::make_unique<SpeakerStream>(clock_, *speaker_, format);
    }
    if (micPath_.empty()) return std::make_unique<NullStream>(clock_, format);
    AudioSourceRef mic = OpenWavFile(micPath_);  // from its start at every open
    if (mic->IsSilent()) return nullptr;
    return std::make_unique<MicStream>(clock_, std::move(mic), format);
  }

 private:
  Clock& clock_;
  const std::string micPath_;
  std::unique_ptr<SpeakerFile> speaker_;
};

class PulseMixer final : public AudioMixer {
 public:
  explicit PulseMixer(platform::PulseConnection& connection) : connection_(connection) {}

  bool SetLevel(AudioDirection direction, int number, uint32_t level, int mute) override {
    std::string device;
    if (!DeviceName(direction, number, &device)) return false;
    return connection_.SetVolume(direction, device, PulseVolume(level), mute);
  }

  bool GetLevel(AudioDirection direction, int number, uint32_t* level, bool* mute) override {
    std::string device;
    uint32_t volume = 0;
    if (!DeviceName(direction, number, &device) || !connection_.GetVolume(direction, device, &volume, mute)) return false;
    if (level) {
      *level = static_cast<uint32_t>(std::min<uint64_t>(
          (static_cast<uint64_t>(volume) * 65535 + platform::kPulseVolumeNorm / 2) / platform::kPulseVolumeNorm, 65535));
    }
    return true;
  }

  std::vector<std::string> Ports(AudioDirection direction, int number) override {
    std::string device;
    std::vector<std::string> names;
    if (!DeviceName(direction, number, &device)) return names;
    for (const auto& p : connection_.Ports(direction, device, nullptr)) {
      names.push_back(p.description.empty() ? p.name : p.description);
    }
    return names;
  }

  bool SelectPort(AudioDirection direction, int number, int port) override {
    std::string device;
    if (port < 0 || !DeviceName(direction, number, &device)) return false;
    int active = -1;
    auto ports = connection_.Ports(direction, device, &active);
    if (static_cast<size_t>(port) >= ports.size()) return false;
    if (active == port) return true;
    return connection_.SetPort(direction, device, ports[static_cast<size_t>(port)].name);
  }

  bool SetOwnPlaybackLevel(uint32_t level) override {
    return connection_.SetOwnPlaybackVolume(PulseVolume(level));
  }

  int DefaultNumber(AudioDirection direction) override {
    const std::string name = connection_.DefaultDeviceName(direction);
    if (name.empty()) return -1;
    auto devices = connection_.Devices(direction);
    for (size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  static uint32_t PulseVolume(uint32_t level) {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::min<uint32_t>(level, 65535)) * platform::kPulseVolumeNorm /
                                 65535);
  }

  bool DeviceName(AudioDirection direction, int number, std::string* name) {
    name->clear();
    if (number < 0) return true;
    auto devices = connection_.Devices(direction);
    if (static_cast<size_t>(number) >= devices.size()) return false;
    *name = devices[static_cast<size_t>(number)].name;
    return true;
  }

  platform::PulseConnection& connection_;
};

class PulseBackend final : public AudioBackend {
 public:
  explicit PulseBackend(std::unique_ptr<platform::PulseConnection> connection)
      : connection_(std::move(connection)), mixer_(*connection_) {}
  std::string name() const override { return "pulse"; }
  AudioMixer* mixer() override { return &mixer_; }
  std::vector<std::string> DeviceNames(AudioDirection direction) override {
    std::vector<std::string> names;
    for (const auto& d : connection_->Devices(direction)) names.push_back(d.description.empty() ? d.name : d.description);
    return names;
  }
  std::unique_ptr<PcmStream> OpenStream(AudioDirection direction, int number, const AudioFormat& format) override {
    std::string device;
    if (number >= 0) {
      auto devices = connection_->Devices(direction);
      if (static_cast<size_t>(number) >= devices.size()) return nullptr;
      device = devices[static_cast<size_t>(number)].name;
    }
    return connection_->Open(direction, device, format,
                             direction == AudioDirection::kPlayback ? "Telvano playback" : "Telvano capture");
  }

 private:
  std::unique_ptr<platform::PulseConnection> connection_;
  PulseMixer mixer_;
};

}  // namespace

AudioSystem::AudioSystem(const AudioOptions& options, Clock& clock)
    : clock_(clock), null_(std::make_unique<NullBackend>(clock)) {
  if (options.backend == "null") {
    backend_ = std::make_unique<NullBackend>(clock);
  } else if (options.backend == "file") {
    backend_ = std::make_unique<FileBackend>(clock, options);
  } else {
    if (!options.backend.empty() && options.backend != "pulse") {
      notice_ = "unknown audio backend \"" + options.backend + "\"; ";
    }
    std::string error;
    auto connection = platform::PulseConnection::Connect(options.pulseServer, "Telvano", &error);
    if (connection) {
      backend_ = std::make_unique<PulseBackend>(std::move(connection));
    } else {
      notice_ += "no sound server (" + error + "); sound is discarded";
      backend_ = std::make_unique<NullBackend>(clock);
    }
  }
}

AudioSystem::~AudioSystem() = default;

std::vector<std::string> AudioSystem::DeviceNames(AudioDirection direction) { return backend_->DeviceNames(direction); }

std::unique_ptr<AudioDevice> AudioSystem::Open(AudioDirection direction, int index, const AudioFormat& format,
                                               AudioDriving driving) {
  if (!UsableFormat(format) || index < 0) return nullptr;
  std::unique_ptr<PcmStream> stream;
  if (index == 0) {
    // Without any device the default is paced silence, so a phone on a
    // machine without sound still runs its calls.
    stream = backend_->DeviceNames(direction).empty() ? null_->OpenStream(direction, -1, format)
                                                      : backend_->OpenStream(direction, -1, format);
  } else {
    auto names = backend_->DeviceNames(direction);
    if (static_cast<size_t>(index) > names.size()) return nullptr;
    stream = backend_->OpenStream(direction, index - 1, format);
  }
  if (!stream) return nullptr;
  return std::make_unique<AudioDevice>(std::move(stream), direction, format, driving);
}

}  // namespace telvano
