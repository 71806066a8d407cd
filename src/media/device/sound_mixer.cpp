#include "media/device/sound_mixer.h"

#include <algorithm>
#include <cmath>

#include "media/device/sound_devices.h"
#include "media/device/sound_recorder.h"
#include "media/stream/audio_stream.h"

namespace telvano {

uint32_t MixerLevel(int db) {
  if (db < -35) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(db) * 1424 + 51264, 65535));
}

uint32_t WaveLineLevel(int dbPlusExtra) {
  if (dbPlusExtra >= 128) return 65535;
  if (dbPlusExtra < -127) return 0;
  return MixerLevel(dbPlusExtra);
}

int64_t SoftwareGainQ16(int db) {
  if (db < -35) return 0;
  return std::llround(65536.0 * std::pow(10.0, std::min(db, 254) / 20.0));
}

void ApplyGainQ16(int32_t* samples, size_t count, int64_t gainQ16) {
  if (gainQ16 == 65536) return;
  for (size_t i = 0; i < count; ++i) {
    // Products of device-scale samples and any gain up to +254 dB would
    // overflow; saturate the factor's effect instead.
    const __int128 v = static_cast<__int128>(samples[i]) * gainQ16;
    const __int128 shifted = v >> 16;
    samples[i] = static_cast<int32_t>(std::clamp<__int128>(shifted, -0x80000, kDevicePeak));
  }
}

bool SetPlayVolume(AudioSystem& audio, int device, int db, int extraDb) {
  AudioMixer* mixer = audio.mixer();
  if (!mixer) return false;
  if (device < 0) {
    // The default device: the program's own volume, as a desktop's volume
    // per application; the device's volume belongs to every program.
    return mixer->SetOwnPlaybackLevel(MixerLevel(db));
  }
  (void)extraDb;  // the server applies one volume per device
  return mixer->SetLevel(AudioDirection::kPlayback, device, MixerLevel(db), 0);
}

bool SetRecordSource(AudioSystem& audio, int device, int source, int db) {
  if (device < 0 || source < 0) return false;
  AudioMixer* mixer = audio.mixer();
  if (!mixer) return false;
  // The recording side first gets the volume and is switched on, then the
  // chosen input is selected; a device without inputs only gets the volume.
  if (!mixer->SetLevel(AudioDirection::kCapture, device, MixerLevel(db), 0)) return false;
  if (source >= static_cast<int>(mixer->Ports(AudioDirection::kCapture, device).size())) return true;
  return mixer->SelectPort(AudioDirection::kCapture, device, source);
}

int RecordMixerDevice(AudioSystem& audio, int index) {
  return index > 0 ? index - 1 : PreferredRecordDevice(audio);
}

int CountRecordSources(AudioSystem& audio, int device) {
  AudioMixer* mixer = audio.mixer();
  if (!mixer || device < 0) return 0;
  return std::min(static_cast<int>(mixer->Ports(AudioDirection::kCapture, device).size()), kMaxRecordSources);
}

std::string RecordSourceName(AudioSystem& audio, int device, int source) {
  if (source < 0) return kWindowsRecordMixer;
  AudioMixer* mixer = audio.mixer();
  if (!mixer || device < 0) return {};
  auto ports = mixer->Ports(AudioDirection::kCapture, device);
  if (source >= static_cast<int>(ports.size()) || source >= kMaxRecordSources) return {};
  return ports[static_cast<size_t>(source)];
}

std::vector<std::string> RecordSourceList(AudioSystem& audio, int device) {
  std::vector<std::string> list{kWindowsRecordMixer};
  if (AudioMixer* mixer = audio.mixer(); mixer && device >= 0) {
    auto ports = mixer->Ports(AudioDirection::kCapture, device);
    for (size_t i = 0; i < ports.size() && i < static_cast<size_t>(kMaxRecordSources); ++i) list.push_back(ports[i]);
  }
  while (list.size() < static_cast<size_t>(kRecordSourceListMinimum)) list.emplace_back();
  return list;
}

void ApplyRecordVolume(AudioSystem& audio, SoundRecorder& recorder, int device, int source, int db) {
  recorder.SetSoftwareGain(kRecordGainUnity);
  const int mixerDb = std::min(db, kMaxMixerInputDb);
  if (audio.mixer()) {
    recorder.SetInputVolumeQ16(65536);
    SetRecordSource(audio, device, source, mixerDb);
  } else {
    recorder.SetInputVolumeQ16(SoftwareGainQ16(mixerDb));
  }
  if (db > kMaxMixerInputDb) {
    const double g = kRecordGainUnity * std::pow(10.0, (db - kMaxMixerInputDb) / 20.0);
    recorder.SetSoftwareGain(static_cast<int32_t>(std::lround(std::min(g, 2.0e9))));
  }
}

}  // namespace telvano
