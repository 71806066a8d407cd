#pragma once
// The phone without a window: the controller with a HeadlessView, six real
// Lines on the SIP engine, the loudspeaker, microphone and tones on the
// sound devices, and (for tests) a loopback control port that takes
// command-line switches.
//
// Everything here is built on the GUI thread and torn down there in the
// shut-down order of the phone: the controller first (it hangs up and
// deletes the Lines, writes the do-not-disturb state), then the engine
// thread (it unregisters and lets the dialog closer finish), then the sound
// devices.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/headless_gui_loop.h"
#include "foundation/message_window.h"
#include "foundation/process_context.h"
#include "foundation/worker_thread.h"
#include "media/device/audio_system.h"
#include "media/device/sound_player.h"
#include "media/device/sound_recorder.h"
#include "media/dsp/audio_processor.h"
#include "phone/local_audio.h"
#include "phone/phone_controller.h"
#include "phone/tones/system_tones.h"
#include "sip/line/line.h"

namespace telvano {

// The loudspeaker: one SoundPlayer; also tells the echo suppressor when
// the far end started playing.
class PlayerSpeaker final : public Speaker, public PlaybackTiming {
 public:
  PlayerSpeaker(AudioSystem& audio, SoundPlayer& player) : audio_(audio), player_(player) {}
  bool Start(AudioSourceRef source, const std::string& deviceName, int volumeDb) override;
  void Stop() override;
  PlaybackTiming* timing() override { return this; }
  bool CurrentPlayback(PlaybackStart* out) override;

 private:
  AudioSystem& audio_;
  SoundPlayer& player_;
  std::atomic<bool> playing_{false};
  std::atomic<int> rate_{8000};
};

// The microphone: a SoundRecorder run by a capture thread that writes
// every 20 ms buffer into the destination.
class CaptureMicrophone final : public Microphone, public WorkerThread {
 public:
  static constexpr int64_t kOpenWaitMs = 1500;

  CaptureMicrophone(AudioSystem& audio, Clock& clock);
  ~CaptureMicrophone() override;
  bool Start(AudioSinkRef destination, const std::string& deviceName, int channel, int levelDb) override;
  void Stop() override;
  AudioLevels levels() const { return recorder_.levels(); }

 protected:
  void Run() override;

 private:
  AudioSystem& audio_;
  SoundRecorder recorder_;
  AudioSinkRef destination_;
  int device_ = 0;
  int channel_ = 0;
  int levelDb_ = 0;
  Event opened_{Event::Mode::kManualReset};
  std::atomic<bool> openFailed_{false};
};

class SystemPhoneTones final : public PhoneTones {
 public:
  explicit SystemPhoneTones(SystemTones& tones) : tones_(tones) {}
  bool PlayTone(std::string_view name, bool loop, bool onRingDevice) override {
    return tones_.PlayTone(name, loop, onRingDevice);
  }
  void PlayKeyClick() override { tones_.PlayKeyClick(); }

 private:
  SystemTones& tones_;
};

// Builds each slot's Line from the settings.
class SipLineFactory final : public LineFactory {
 public:
  SipLineFactory(const SettingsStore& settings, sip::LineServices services)
      : settings_(settings), services_(std::move(services)) {}
  std::unique_ptr<sip::LineInterface> CreateLine(int index) override;

 private:
  const SettingsStore& settings_;
  sip::LineServices services_;
};

// Builds the phone, serves `loop` until it quits (a termination signal,
// "-exit"), and shuts the phone down. Returns the process's exit status.
int RunHeadlessPhone(ProcessContext& context, HeadlessGuiLoop& loop);

}  // namespace telvano
