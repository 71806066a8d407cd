#include "phone/tones/system_tones.h"

#include <algorithm>

#include "foundation/settings_keys.h"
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

SystemTones::SystemTones(AudioSystem& audio, SoundPlayer& speaker, SoundPlayer& clickPlayer,
                         const Settings& settings, Logger& log)
    : audio_(audio), speaker_(speaker), clickPlayer_(clickPlayer), settings_(settings), log_(log) {}

std::string SystemTones::TonePath(std::string_view name) {
  std::string path = settings_.ReadFolder(kSystemTonesFolder);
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
    log_.Log(std::string(missingText) + path, kLogError);
    return AudioSourceRef();
  }
  return source;
}

bool SystemTones::PlayTone(std::string_view name, bool loop, bool onRingDevice) {
  AudioSourceRef source = OpenTone(name);
  if (source->IsSilent()) return false;
  if (loop) source = LoopRegion(source, 0, FramesToMs(source->End(), source->sampleRate()));
  speaker_.SetDeviceIndex(
      SelectedPlayDevice(audio_, settings_, onRingDevice ? setting::kRingPlayDevice : setting::kPlayDevice));
  if (!onRingDevice) speaker_.SetVolume(std::clamp(settings_.Read(setting::kPlayVolume), -127, 127));
  return speaker_.Start(std::move(source));
}

void SystemTones::PlayKeyClick() {
  if (!settings_.Read(setting::kEnableKeyTone)) return;
  clickPlayer_.SetDeviceIndex(0);
  clickPlayer_.Start(MakeSource<ClickSource>(KeyClickSamples()));
}

std::vector<std::string> SystemTones::InstallMissingTones() {
  std::vector<std::string> failed;
  auto written = InstallFactoryTones(settings_.ReadFolder(kSystemTonesFolder), &failed);
  for (const auto& path : failed) log_.Log(kCannotFileSystemFile + path, kLogError);
  return written;
}

void InstallFactoryTonesAtStart(const Settings& settings, Logger& log) {
  std::vector<std::string> failed;
  InstallFactoryTones(settings.ReadFolder(kSystemTonesFolder), &failed);
  for (const auto& path : failed) log.Log(kCannotFileSystemFile + path, kLogError);
}

}  // namespace telvano
