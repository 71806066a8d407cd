#include "phone/tones/system_tones.h"

#include <algorithm>

#include "media/device/sound_devices.h"
#include "media/file/wav_file.h"
#include "media/stream/adapters.h"
#include "phone/tones/factory_tones.h"

namespace telvano {

namespace {

constexpr size_t kMaxPath = 259;

// The key click as a source: 16-bit samples held in memory.
class ClickSource final : public AudioSource {
 public:
  explicit ClickSource(std::vector<int16_t> samples)
      : AudioSource(kFactoryToneRate, kDevicePeak, 1), samples_(std::move(samples)) {}
  size_t Read(int32_t* frames, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      frames[i] = position_ < samples_.size() ? samples_[position_++] * 16 : 0;
    }
    return count;
  }
  int64_t Position() override { return static_cast<int64_t>(position_); }
  int64_t End() override { return static_cast<int64_t>(samples_.size()); }
  void Seek(int64_t frame) override {
    position_ = static_cast<size_t>(std::clamp<int64_t>(frame, 0, End()));
  }

 private:
  std::vector<int16_t> samples_;
  size_t position_ = 0;
};

}  // namespace

SystemTones::SystemTones(AudioSystem& audio, SoundPlayer& speaker, SoundPlayer& clickPlayer, ToneSettings& settings,
                         ToneLog& log)
    : audio_(audio), speaker_(speaker), clickPlayer_(clickPlayer), settings_(settings), log_(log) {}

std::string SystemTones::TonePath(std::string_view name) {
  std::string path = settings_.ToneFolder();
  path += '/';
  path += name;
  path += ".wav";
  if (path.size() > kMaxPath) path.resize(kMaxPath);
  return path;
}

AudioSourceRef SystemTones::OpenTone(std::string_view name, std::string_view missingText) {
  const std::string path = TonePath(name);
  AudioSourceRef source = OpenWavFile(path);
  if (source->IsSilent()) {
    log_.Log(std::string(missingText) + path, 1);
    return AudioSourceRef();
  }
  return source;
}

bool SystemTones::PlayTone(std::string_view name, bool loop, bool onRingDevice) {
  AudioSourceRef source = OpenTone(name);
  if (source->IsSilent()) return false;
  if (loop) source = LoopRegion(source, 0, FramesToMs(source->End(), source->sampleRate()));
  speaker_.SetDeviceIndex(PlayDeviceIndexByName(audio_, settings_.PlayDeviceName(onRingDevice)));
  if (!onRingDevice) speaker_.SetVolume(std::clamp(settings_.PlayVolume(), -127, 127));
  return speaker_.Start(std::move(source));
}

void SystemTones::PlayKeyClick() {
  if (!settings_.KeyToneEnabled()) return;
  clickPlayer_.SetDeviceIndex(0);
  clickPlayer_.Start(MakeSource<ClickSource>(KeyClickSamples()));
}

std::vector<std::string> SystemTones::InstallMissingTones() {
  std::vector<std::string> failed;
  auto written = InstallFactoryTones(settings_.ToneFolder(), &failed);
  for (const auto& path : failed) log_.Log(kCannotFileSystemFile + path, 1);
  return written;
}

}  // namespace telvano
