// The stored device selections. Kept apart from the list code so that
// users of the lists alone do not pull in the settings.
#include <string>

#include "foundation/settings_keys.h"
#include "media/device/sound_devices.h"

namespace telvano {

RecordSelection SelectedRecordDevice(AudioSystem& audio, const Settings& settings) {
  RecordSelection selection;
  selection.index = RecordDeviceIndexByName(audio, settings.Read(setting::kRecordDeviceDevice));
  selection.line = settings.Read(setting::kRecordDeviceChannel);
  return selection;
}

int SelectedPlayDevice(AudioSystem& audio, const Settings& settings, const TextSetting& device) {
  return PlayDeviceIndexByName(audio, settings.Read(device));
}

}  // namespace telvano
