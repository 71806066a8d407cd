#include "setup/talk_mode.h"

#include "foundation/settings_keys.h"

namespace telvano {

namespace {
constexpr int kDefaultQuality = 50;
constexpr int kAbsentQuality = 25;
}  // namespace

TalkMode ReadTalkMode(const Settings& settings) {
  if (settings.Read(setting::kUseEchoCancellation)) return TalkMode::kSpeakers;
  if (settings.Read(setting::kUseYLHandsets)) return TalkMode::kUsbHandset;
  return TalkMode::kHeadset;
}

AudioQuality ReadAudioQuality(const Settings& settings) {
  const int quality = settings.Read(setting::kQuality.WithDefault(kAbsentQuality));
  if (quality == kDefaultQuality) return AudioQuality::kDefault;
  return quality < kDefaultQuality ? AudioQuality::kLowerBandwidth : AudioQuality::kHigherQuality;
}

int QualityValue(AudioQuality quality) {
  switch (quality) {
    case AudioQuality::kLowerBandwidth: return 30;
    case AudioQuality::kHigherQuality: return 70;
    case AudioQuality::kDefault: break;
  }
  return kDefaultQuality;
}

void StoreTalkMode(const Settings& settings, TalkMode mode, AudioQuality quality, bool handsetAvailable) {
  settings.Write(setting::kUseEchoCancellation, mode == TalkMode::kSpeakers);
  settings.Write(setting::kUseYLHandsets, mode == TalkMode::kUsbHandset && handsetAvailable);
  settings.Write(setting::kQuality, QualityValue(quality));
}

}  // namespace telvano
