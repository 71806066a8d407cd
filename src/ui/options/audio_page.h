#pragma once
// The Audio page of the options: the capture, playback and ring devices
// (listed from the sound system, the default entries first), the input
// channel and the two volumes, automatic gain control, the communication
// device and the quality choice. GUI thread.

#include <functional>

#include "foundation/settings.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

class AudioSystem;

namespace audio_id {
inline constexpr int kRecordDevice = 1100;
inline constexpr int kRecordChannel = 1101;
inline constexpr int kRecordVolume = 1102;
inline constexpr int kRecordMixer = 1103;
inline constexpr int kSpeakersEcho = 1104;
inline constexpr int kPlayDevice = 1105;
inline constexpr int kPlayVolume = 1106;
inline constexpr int kAudioWizard = 1107;
inline constexpr int kHeadset = 1108;
inline constexpr int kHigherQuality = 1109;
inline constexpr int kLowerBandwidth = 1110;
inline constexpr int kDefaultQuality = 1111;
inline constexpr int kAgc = 1112;
inline constexpr int kUsbPhone = 1113;
inline constexpr int kRingDevice = 1116;
inline constexpr int kDifferentRingDevice = 1117;
}  // namespace audio_id

// The stored "Quality" of each choice, and the value an absent one shows as.
inline constexpr int kQualityDefault = 50;
inline constexpr int kQualityLower = 30;
inline constexpr int kQualityHigher = 70;
inline constexpr int kQualityAbsent = 25;

class AudioPage final : public PropertyPage {
 public:
  // Without `audio` the lists hold only their default entries.
  AudioPage(const Settings& settings, AudioSystem* audio, std::function<void(QWidget*)> runWizard = {});

  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;

 private:
  void FillRecordChannels(int select);

  const Settings& settings_;
  AudioSystem* audio_;
  std::function<void(QWidget*)> runWizard_;
};

}  // namespace telvano
