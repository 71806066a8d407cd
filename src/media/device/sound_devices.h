#pragma once
// Sound device selection: the lists the option pages show, and the
// resolution of a stored device name to a device index.
//
// An index is 0 for the system default and k >= 1 for the k-th device of
// the AudioSystem's list (device number k - 1). Stored names are the
// devices' product names (for a sound server, its descriptions), so a
// selection survives devices being added or removed; a name that no longer
// exists, or an empty one, selects the default.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/settings.h"
#include "media/device/audio_system.h"

namespace telvano {

inline constexpr const char* kDefaultSoundOut = "[Default Sound Out]";
inline constexpr const char* kDefaultSoundIn = "[Default Sound In]";

// The entries of a device list: the default entry, then every device in
// device order. Entry k is index k.
std::vector<std::string> PlayDeviceList(AudioSystem& audio);
std::vector<std::string> RecordDeviceList(AudioSystem& audio);

// The default entry's text for index <= 0, else the name of device
// index - 1 (empty when there is no such device).
std::string PlayDeviceName(AudioSystem& audio, int index);
std::string RecordDeviceName(AudioSystem& audio, int index);

// 1 + the number of the first device whose non-empty name equals `name`,
// or 0.
int PlayDeviceIndexByName(AudioSystem& audio, std::string_view name);
int RecordDeviceIndexByName(AudioSystem& audio, std::string_view name);

// Device number of the system's preferred input device (the sound server's
// default source); 0 when that cannot be asked or is not in the list.
int PreferredRecordDevice(AudioSystem& audio);

// The stored selections ("Settings" subkey).
struct RecordSelection {
  int index = 0;  // as above
  int line = 0;   // "RecordDeviceChannel": 0 = leave the inputs alone, k = k-th input
};
RecordSelection SelectedRecordDevice(AudioSystem& audio, const Settings& settings);
// `device` is setting::kPlayDevice or kRingPlayDevice.
int SelectedPlayDevice(AudioSystem& audio, const Settings& settings, const TextSetting& device);

}  // namespace telvano
