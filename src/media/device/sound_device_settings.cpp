// The stored device selections. Kept apart from the list code so that
// users of the lists alone do not pull in the settings store.
#include <string>

#include "foundation/settings_store.h"
#include "media/device/sound_devices.h"

namespace telvano {

RecordSelection SelectedRecordDevice(AudioSystem& audio, const SettingsStore& settings) {
  const std::string prefix = kRecordDevicePrefix;
  RecordSelection selection;
  selection.index = RecordDeviceIndexByName(audio, settings.ReadText("Settings", prefix + "Device", ""));
  selection.line = settings.ReadInt("Settings", prefix + "Channel", 0);
  return selection;
}

int SelectedPlayDevice(AudioSystem& audio, const SettingsStore& settings, std::string_view valueName) {
  return PlayDeviceIndexByName(audio, settings.ReadText("Settings", valueName, ""));
}

}  // namespace telvano
