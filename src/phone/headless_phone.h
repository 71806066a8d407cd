#pragma once
// The phone without a window: the controller with a HeadlessView, six real
// Lines on the SIP engine, the loudspeaker, microphone and tones on the
// sound devices, started like every phone through ProgramStart (first-start
// steps, its own command line, hand-overs from later starts of telvano).
//
// Everything here is built on the GUI thread and torn down there in the
// shut-down order of the phone: the controller first (it hangs up, has the
// engine unregister the accounts while the Lines still hold them, deletes
// the Lines, writes the do-not-disturb state), then the engine thread (it
// lets the dialog closer finish), then the sound devices.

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
#include "media/stream/player_listener.h"
#include "phone/local_audio.h"
#include "phone/phone_controller.h"
#include "phone/startup/command_line.h"
#include "phone/startup/phone_startup.h"
#include "phone/startup/program_start.h"
#include "phone/startup/restart_lines.h"
#include "phone/tones/system_tones.h"
#include "sip/engine/sip_engine.h"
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
// every 20 ms buffer into the destination. At most every kLevelsNotifyMs
// the thread posts its notification; on the GUI thread the listener then
// gets the latest buffer's peak levels (Levels), and Stopped when the
// capture stops, so a meter can go dark. Notifications still queued when
// the capture stops are dropped.
class CaptureMicrophone final : public Microphone, public WorkerThread, public MessageWindow {
 public:
  static constexpr int64_t kOpenWaitMs = 1500;
  // Meter updates: 20 a second at most.
  static constexpr int64_t kLevelsNotifyMs = 50;

  CaptureMicrophone(AudioSystem& audio, Clock& clock, GuiLoop& loop);
  ~CaptureMicrophone() override;
  bool Start(AudioSinkRef destination, const std::string& deviceName, int channel, int levelDb) override;
  void Stop() override;
  // GUI thread. Null detaches (the built-in listener ignores everything).
  void SetListener(PlayerListener* listener, int cookie);
  // GUI thread: the input volume in dB ("RecordVolume"); applied to the
  // running capture at once, and to the next one (which the controller
  // starts with the stored value anyway).
  void SetVolume(int db);
  bool IsCapturing() const { return capturing_; }
  AudioLevels levels() const { return recorder_.levels(); }

 protected:
  void Run() override;
  void OnNotify() override;

 private:
  AudioSystem& audio_;
  SoundRecorder recorder_;
  AudioSinkRef destination_;
  PlayerListener ignoring_;
  PlayerListener* listener_ = &ignoring_;
  int cookie_ = 0;
  int device_ = 0;
  int channel_ = 0;
  // The mixer's source line: "RecordDeviceChannel" - 1, so that channel 0
  // ("Windows Record Mixer") leaves the mixer alone.
  int RecordSource() const { return channel_ - 1; }
  std::atomic<int> levelDb_{0};
  // GUI thread: a capture was started and not yet stopped.
  bool capturing_ = false;
  std::atomic<bool> levelsPending_{false};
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
  SipLineFactory(const Settings& settings, sip::LineServices services)
      : settings_(settings), services_(std::move(services)) {}
  std::unique_ptr<sip::LineInterface> CreateLine(int index) override;
  void UnregisterAccounts() override { services_.host.UnregisterAccounts(); }

 private:
  const Settings& settings_;
  sip::LineServices services_;
};

// What start-up drives in a phone without a window. Commands (the own
// command line and hand-overs) are written to the activity log and go on
// to the controller; show and hide requests are only logged; the first
// start skips the setup wizard and starts the engine; restarting the lines
// re-creates them through the controller once every line is idle.
class HeadlessStartup final : public CommandTarget,
                              public PhoneWindowControl,
                              public FirstStartHooks,
                              public LineRestartTarget {
 public:
  HeadlessStartup(Logger& log, PhoneController& controller, sip::SipEngine& engine)
      : log_(log), controller_(controller), engine_(engine) {}

  void DialNumber(const std::string& number) override;
  void HangUp() override;
  void AnswerRinging() override;
  void Hold() override;
  void PickUpOffHold() override;
  void SendDigits(const std::string& digits) override;
  void Transfer(const std::string& target) override;
  void StartConsultation(const std::string& target) override;
  void CompleteTransfer() override;
  void ClosePhone() override;

  void ShowInitially(bool hidden) override;
  void ShowWindow() override;
  void HideWindow() override;
  void BringToFront() override;

  // Starts the engine once; later calls do nothing.
  void StartEngine() override;
  void RunSetupWizard() override;

  bool IsLineIdle(int index) override;
  void RequestRebind() override;
  void RecreateLine(int index) override;

 private:
  Logger& log_;
  PhoneController& controller_;
  sip::SipEngine& engine_;
  bool engineStarted_ = false;
};

enum class HeadlessRun { kDone, kOtherPhoneRunning };

// Builds the phone, starts it through `start`, serves `loop` until it quits
// (a termination signal, "-exit" or a close request), and shuts the phone
// down. kOtherPhoneRunning: another phone took this user's socket first and
// nothing ran.
HeadlessRun RunHeadlessPhone(ProcessContext& context, HeadlessGuiLoop& loop, ProgramStart& start);

}  // namespace telvano
