#pragma once
// Connects the main window's level meters and volume sliders to the phone's
// loudspeaker player and microphone capture: their level reports (made on
// the GUI thread through their notifications) light the meters, a stopped
// player or capture turns its meter dark, and the sliders set the player's
// output volume and the capture's input volume. Detaches from all three
// when it goes, so the devices may outlive the window.
//
// Threads: GUI thread only.

#include "media/device/sound_player.h"
#include "media/stream/player_listener.h"
#include "phone/headless_phone.h"
#include "phone/tones/system_tones.h"
#include "ui/options/other_page.h"
#include "ui/window/main_window.h"

namespace telvano {

class WindowAudioLink final : public PlayerListener {
 public:
  static constexpr int kSpeakerCookie = 0;
  static constexpr int kMicrophoneCookie = 1;

  WindowAudioLink(MainWindow& window, SoundPlayer& speaker, CaptureMicrophone& microphone);
  ~WindowAudioLink() override;
  WindowAudioLink(const WindowAudioLink&) = delete;
  WindowAudioLink& operator=(const WindowAudioLink&) = delete;

  // PlayerListener.
  void Stopped(int cookie) override;
  void Levels(const AudioLevels& levels, int cookie) override;

 private:
  MainWindow& window_;
  SoundPlayer& speaker_;
  CaptureMicrophone& microphone_;
};

// The options' tone player: a system tone once through on the loudspeaker
// player, as the phone plays its tones. While the loudspeaker plays
// something else (a call, a ring) it plays nothing and stops nothing.
class SpeakerTonePlayer final : public TonePlayer {
 public:
  SpeakerTonePlayer(SystemTones& tones, SoundPlayer& speaker) : tones_(tones), speaker_(speaker) {}
  bool PlayTone(const std::string& name) override {
    if (speaker_.IsOpen()) return false;
    playing_ = tones_.PlayTone(name, false, false);
    return playing_;
  }
  void StopTone() override {
    if (TonePlaying()) speaker_.Stop();
    playing_ = false;
  }
  bool TonePlaying() const override {
    if (!speaker_.IsOpen()) playing_ = false;
    return playing_;
  }

 private:
  SystemTones& tones_;
  SoundPlayer& speaker_;
  mutable bool playing_ = false;  // the loudspeaker plays our tone
};

}  // namespace telvano
