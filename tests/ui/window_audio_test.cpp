// The main window's level meters and volume sliders on a real loudspeaker
// player and microphone capture (file sound devices, paced on a manual
// clock): level reports reach the meters on the GUI loop, stopped devices
// turn them dark, and the microphone slider changes what is captured.
#include "ui/window/window_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <QTest>

#include "foundation/headless_gui_loop.h"
#include "foundation/settings_store.h"
#include "media/device/audio_system.h"
#include "media/file/wav_file.h"
#include "media/stream/stream_test_support.h"
#include "phone/phone_fakes.h"
#include "support/test_env.h"
#include "ui/controls/level_meter.h"
#include "ui/controls/level_slider.h"

namespace telvano {
namespace {

using namespace window_id;

// A 500 Hz sine whose peak, x 16 on the internal scale, is 2^17 (0 dB).
std::string WriteMicFile(const test::TempDir& dir) {
  std::string path = dir / "mic.wav";
  std::vector<int32_t> internal(8000 * 10);
  for (size_t i = 0; i < internal.size(); ++i) {
    internal[i] = 16 * static_cast<int32_t>(std::lround(8192 * std::sin(2 * M_PI * 500 * i / 8000.0)));
  }
  AudioSinkRef w = CreateWavFile(path, 8000, 1);
  w->Write(internal.data(), internal.size());
  return path;
}

class WindowAudioTest : public ::testing::Test {
 protected:
  WindowAudioTest() {
    options.trayAvailable = false;
    options.confirmExit = [] { return 2; };
    options.opener = [](const std::string&) { return true; };
    window = std::make_unique<MainWindow>(Env(), log, options);
    controller = std::make_unique<PhoneController>(Env(), *window, factory, LocalAudio{fakeSpeaker, fakeMic, tones},
                                                   doNotDisturb);
    window->AttachController(controller.get());
    window->Show();
  }
  ~WindowAudioTest() override {
    link.reset();
    window->AttachController(nullptr);
    controller.reset();
    window.reset();
  }
  PhoneEnvironment Env() { return PhoneEnvironment{clock, gui, settings, log}; }
  LevelMeter* Meter(int id) { return dynamic_cast<LevelMeter*>(window->Item(id)); }

  // Moves the clock in 20 ms steps, running the GUI loop, until `done`.
  bool AdvanceUntil(const std::function<bool()>& done, int64_t limitMs = 2000) {
    auto check = [&] {
      gui.RunPending();
      return done();
    };
    for (int64_t t = 0; t <= limitMs; t += 20) {
      if (test::WaitUntil(check, std::chrono::milliseconds(30))) return true;
      clock.Advance(20);
    }
    return false;
  }

  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  ManualClock clock;
  HeadlessGuiLoop gui{clock};
  ActivityLog log{clock, home / "Logs"};
  test::FakeLineFactory factory;
  test::FakeSpeaker fakeSpeaker;
  test::FakeMicrophone fakeMic;
  test::FakeTones tones;
  std::atomic<bool> doNotDisturb{false};
  MainWindowOptions options;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<PhoneController> controller;

  const std::string micPath = WriteMicFile(home);
  AudioSystem audio{AudioOptions{"file", micPath, home / "speaker.wav", ""}, clock};
  SoundPlayer player{audio, clock, gui};
  CaptureMicrophone microphone{audio, clock, gui};
  std::unique_ptr<WindowAudioLink> link;
};

TEST_F(WindowAudioTest, SpeakerMeterFollowsThePlayerAndGoesDarkWhenItStops) {
  link = std::make_unique<WindowAudioLink>(*window, player, microphone);
  LevelMeter* meter = Meter(kSpeakerMeter);
  EXPECT_EQ(0, meter->channelCount());

  // Power level of a sine of peak 2^17: 10 log10((4096^2 / 2) / 2^23) = 0 dB.
  ASSERT_TRUE(player.Start(MakeSource<test::VectorSource>(test::Sine(8000, 1, 500, 8192 * 16, 5.0), 8000, 1)));
  ASSERT_TRUE(AdvanceUntil([&] { return meter->channelCount() == 1; }));
  EXPECT_EQ(0, meter->level(0));
  EXPECT_EQ(0, Meter(kMicrophoneMeter)->channelCount());

  player.Stop();
  EXPECT_EQ(0, meter->channelCount());
  // Reports still queued from before the stop leave it dark.
  clock.Advance(200);
  gui.RunPending();
  EXPECT_EQ(0, meter->channelCount());
}

TEST_F(WindowAudioTest, MicrophoneMeterShowsTheCaptureAndItsSliderSetsTheInputVolume) {
  link = std::make_unique<WindowAudioLink>(*window, player, microphone);
  LevelMeter* meter = Meter(kMicrophoneMeter);
  auto sink = MakeSink<test::MemorySink>(8000, 1);
  ASSERT_TRUE(microphone.Start(sink, "", 0, 0));
  ASSERT_TRUE(AdvanceUntil([&] { return meter->channelCount() == 1 && meter->level(0) == 0; }));

  // Six steps down on the slider: stored, and the running capture hears
  // the microphone 6 dB lower (the file devices apply it in software).
  auto* slider = window->Item<LevelSlider>(kMicrophoneSlider);
  for (int i = 0; i < 6; ++i) QTest::keyClick(slider, Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(-6, settings.ReadInt("Settings", "RecordVolume", 0));
  EXPECT_TRUE(AdvanceUntil([&] { return meter->level(0) == -6; })) << meter->level(0);
  EXPECT_EQ(0, Meter(kSpeakerMeter)->channelCount());

  microphone.Stop();
  EXPECT_EQ(0, meter->channelCount());
  clock.Advance(200);
  gui.RunPending();
  EXPECT_EQ(0, meter->channelCount());

  // Detached, the devices no longer reach the window.
  link.reset();
  ASSERT_TRUE(microphone.Start(sink, "", 0, 0));
  clock.Advance(100);
  EXPECT_FALSE(AdvanceUntil([&] { return meter->channelCount() != 0; }, 200));
  microphone.Stop();
}

}  // namespace
}  // namespace telvano
