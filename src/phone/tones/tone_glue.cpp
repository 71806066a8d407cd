// The tones' settings and log over the settings store and the activity
// log. Apart from the tone logic so that it links only where those are.
#include "foundation/activity_log.h"
#include "foundation/settings_store.h"
#include "phone/tones/factory_tones.h"
#include "phone/tones/system_tones.h"

namespace telvano {

std::string StoreToneSettings::ToneFolder() { return store_.ReadFolder(kToneFolderName); }

std::string StoreToneSettings::PlayDeviceName(bool ringDevice) {
  return store_.ReadText("Settings", ringDevice ? "RingPlayDevice" : "PlayDevice", "");
}

int StoreToneSettings::PlayVolume() { return store_.ReadInt("Settings", "PlayVolume", 0); }

bool StoreToneSettings::KeyToneEnabled() { return store_.ReadUserBool("Settings", "EnableKeyTone", false); }

void InstallFactoryTonesAtStart(const SettingsStore& store, ActivityLog& log) {
  std::vector<std::string> failed;
  InstallFactoryTones(store.ReadFolder(kToneFolderName), &failed);
  for (const auto& path : failed) log.Log(kCannotFileSystemFile + path, kLogError);
}

void ActivityToneLog::Log(std::string_view text, int level) { log_.Log(text, level); }

}  // namespace telvano
