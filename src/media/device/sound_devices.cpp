#include "media/device/sound_devices.h"

namespace telvano {

namespace {

std::vector<std::string> List(AudioSystem& audio, AudioDirection direction, const char* defaultEntry) {
  std::vector<std::string> entries{defaultEntry};
  for (auto& name : audio.DeviceNames(direction)) entries.push_back(std::move(name));
  return entries;
}

std::string Name(AudioSystem& audio, AudioDirection direction, const char* defaultEntry, int index) {
  if (index <= 0) return defaultEntry;
  auto names = audio.DeviceNames(direction);
  if (static_cast<size_t>(index) > names.size()) return {};
  return names[static_cast<size_t>(index - 1)];
}

int IndexByName(AudioSystem& audio, AudioDirection direction, std::string_view name) {
  if (name.empty()) return 0;
  auto names = audio.DeviceNames(direction);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty() && names[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace

std::vector<std::string> PlayDeviceList(AudioSystem& audio) {
  return List(audio, AudioDirection::kPlayback, kDefaultSoundOut);
}
std::vector<std::string> RecordDeviceList(AudioSystem& audio) {
  return List(audio, AudioDirection::kCapture, kDefaultSoundIn);
}

std::string PlayDeviceName(AudioSystem& audio, int index) {
  return Name(audio, AudioDirection::kPlayback, kDefaultSoundOut, index);
}
std::string RecordDeviceName(AudioSystem& audio, int index) {
  return Name(audio, AudioDirection::kCapture, kDefaultSoundIn, index);
}

int PlayDeviceIndexByName(AudioSystem& audio, std::string_view name) {
  return IndexByName(audio, AudioDirection::kPlayback, name);
}
int RecordDeviceIndexByName(AudioSystem& audio, std::string_view name) {
  return IndexByName(audio, AudioDirection::kCapture, name);
}

int PreferredRecordDevice(AudioSystem& audio) {
  AudioMixer* mixer = audio.mixer();
  if (!mixer) return 0;
  int number = mixer->DefaultNumber(AudioDirection::kCapture);
  return number < 0 ? 0 : number;
}

}  // namespace telvano
