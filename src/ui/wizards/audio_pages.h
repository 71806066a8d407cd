#pragma once
// The sound pages of the set-up wizards: the microphone (capture at
// 11025 Hz mono with a live level meter while the page is shown), the
// loudspeaker (the test clip looped while the page is shown) and the talk
// mode. Each stores its values when the user presses Next (OnOK); a
// capture or player exists only while its page is the active one.
// GUI thread.

#include <memory>

#include "media/device/sound_player.h"
#include "media/stream/player_listener.h"
#include "phone/headless_phone.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/wizards/wizard_environment.h"

namespace telvano {

namespace wizard_id {
// Microphone page.
inline constexpr int kRecordDevice = 101;
inline constexpr int kRecordChannel = 102;
inline constexpr int kRecordMixer = 103;
inline constexpr int kRecordVolume = 104;
inline constexpr int kRecordMeter = 105;
inline constexpr int kRecordTutorial = 90;
// Playback page.
inline constexpr int kPlayDevice = 101;
inline constexpr int kPlayVolume = 102;
// Talk mode page.
inline constexpr int kSpeakers = 101;
inline constexpr int kHeadset = 102;
inline constexpr int kHigherQuality = 103;
inline constexpr int kLowerBandwidth = 104;
inline constexpr int kUsbHandset = 105;
inline constexpr int kDefaultQuality = 106;
}  // namespace wizard_id

class MicrophonePage final : public WizardPage, public PlayerListener {
 public:
  static constexpr int kCaptureRate = 11025;

  explicit MicrophonePage(const WizardEnvironment& env);
  ~MicrophonePage() override;

  void OnInitDialog() override;
  void OnDestroy() override;
  void OnSetActive() override;
  void OnKillActive() override;
  bool OnOK() override;
  void OnCommand(int id, int code) override;
  void UpdateControls() override;

  // PlayerListener: the capture's levels light the meter.
  void Levels(const AudioLevels& levels, int cookie) override;
  void Stopped(int cookie) override;

  bool capturing() const { return microphone_.IsCapturing(); }

 private:
  void FillChannels();
  void StartCapture();
  void StopCapture();

  WizardEnvironment env_;
  CaptureMicrophone microphone_;
};

class PlaybackPage final : public WizardPage {
 public:
  explicit PlaybackPage(const WizardEnvironment& env);
  ~PlaybackPage() override;

  void OnInitDialog() override;
  void OnDestroy() override;
  void OnSetActive() override;
  void OnKillActive() override;
  bool OnOK() override;
  void OnCommand(int id, int code) override;

  bool playing() const { return player_.IsOpen(); }
  const SoundPlayer& player() const { return player_; }

 private:
  void StartPlayback();

  WizardEnvironment env_;
  SoundPlayer player_;
};

class TalkModePage final : public WizardPage {
 public:
  explicit TalkModePage(const WizardEnvironment& env);
  void OnInitDialog() override;
  bool OnOK() override;

 private:
  WizardEnvironment env_;
};

}  // namespace telvano
