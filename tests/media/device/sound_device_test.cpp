// The sound player, recorder, device lists, levels and volumes over the
// null and file backends (paced on a manual clock) and a private
// PulseAudio server.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "media/device/sound_devices.h"
#include "media/device/sound_mixer.h"
#include "media/device/sound_player.h"
#include "media/device/sound_recorder.h"
#include "media/dsp/agc_sink.h"
#include "media/file/wav_file.h"
#include "media/stream/levels.h"
#include "media/stream/ring_buffer.h"
#include "media/stream/stream_test_support.h"
#include "support/pulse_server.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using test::TempDir;
using test::TestGuiLoop;
using test::VectorSource;

struct RecordingListener : PlayerListener {
  void Started(int cookie) override { calls.push_back("started " + std::to_string(cookie)); }
  void Stopped(int cookie) override { calls.push_back("stopped " + std::to_string(cookie)); }
  void Position(int64_t ms, int) override { positions.push_back(ms); }
  void Levels(const AudioLevels& l, int) override { levels.push_back(l); }
  bool stopped() const { return !calls.empty() && calls.back().rfind("stopped", 0) == 0; }
  std::vector<std::string> calls;
  std::vector<int64_t> positions;
  std::vector<AudioLevels> levels;
};

// Moves the manual clock in steps of `stepMs` (letting the threads settle
// between steps) until `done`, for at most `limitMs` of clock time.
bool AdvanceUntil(ManualClock& clock, const std::function<bool()>& done, int64_t stepMs, int64_t limitMs) {
  for (int64_t t = 0; t <= limitMs; t += stepMs) {
    if (test::WaitUntil(done, std::chrono::milliseconds(30))) return true;
    clock.Advance(stepMs);
  }
  return test::WaitUntil(done, std::chrono::seconds(2));
}

std::vector<int32_t> Ramp(size_t frames, int32_t scale) {
  std::vector<int32_t> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = static_cast<int32_t>((i % 2000) + 1) * scale;
  return v;
}

std::vector<int32_t> ReadWav(const std::string& path) {
  AudioSourceRef r = OpenWavFile(path);
  std::vector<int32_t> v(static_cast<size_t>(std::max<int64_t>(r->End(), 0)));
  if (!v.empty()) r->Read(v.data(), v.size());
  return v;
}

// --- Device lists -------------------------------------------------------------

TEST(SoundDevicesTest, ListsNamesAndStoredNames) {
  ManualClock clock;
  AudioSystem audio({"null", "", "", ""}, clock);
  EXPECT_EQ((std::vector<std::string>{"[Default Sound Out]", "Null Output"}), PlayDeviceList(audio));
  EXPECT_EQ((std::vector<std::string>{"[Default Sound In]", "Null Input"}), RecordDeviceList(audio));
  EXPECT_EQ("[Default Sound Out]", PlayDeviceName(audio, 0));
  EXPECT_EQ("[Default Sound Out]", PlayDeviceName(audio, -3));
  EXPECT_EQ("Null Output", PlayDeviceName(audio, 1));
  EXPECT_EQ("", PlayDeviceName(audio, 2));
  EXPECT_EQ("[Default Sound In]", RecordDeviceName(audio, 0));
  EXPECT_EQ(1, PlayDeviceIndexByName(audio, "Null Output"));
  EXPECT_EQ(1, RecordDeviceIndexByName(audio, "Null Input"));
  // A device that has gone, or no name at all, selects the default.
  EXPECT_EQ(0, RecordDeviceIndexByName(audio, "USB Headset"));
  EXPECT_EQ(0, PlayDeviceIndexByName(audio, ""));
  EXPECT_EQ(0, PreferredRecordDevice(audio));  // no server to ask
}

TEST(SoundDevicesTest, StoredSelections) {
  ManualClock clock;
  TempDir dir;
  AudioSystem audio({"null", "", "", ""}, clock);
  SettingsStore store(HomePaths::Under(dir.path()));
  RecordSelection none = SelectedRecordDevice(audio, store);
  EXPECT_EQ(0, none.index);
  EXPECT_EQ(0, none.line);
  store.WriteText("Settings", "RecordDeviceDevice", "Null Input");
  store.WriteInt("Settings", "RecordDeviceChannel", 2);
  store.WriteText("Settings", "PlayDevice", "Null Output");
  store.WriteText("Settings", "RingPlayDevice", "Headset that was unplugged");
  RecordSelection s = SelectedRecordDevice(audio, store);
  EXPECT_EQ(1, s.index);
  EXPECT_EQ(2, s.line);
  EXPECT_EQ(1, SelectedPlayDevice(audio, store, setting::kPlayDevice));
  EXPECT_EQ(0, SelectedPlayDevice(audio, store, setting::kRingPlayDevice));
  store.WriteText("Settings", "RecordDeviceDevice", "Gone");
  EXPECT_EQ(0, SelectedRecordDevice(audio, store).index);
}

// --- Levels --------------------------------------------------------------------

TEST(SoundLevelsTest, PeakPowerAndCombinedLevels) {
  struct Row {
    int64_t peak;
    int expected;
  } peaks[] = {{0, -127}, {1, -102}, {0x20000, 0}, {0x7fff0, 12}, {0x10000, -6}, {0x40000000, 78}, {300000000000, 127}};
  for (const auto& r : peaks) {
    EXPECT_EQ(r.expected, static_cast<int>(PeakLevelDb(r.peak))) << r.peak;
    // The gain control measures its blocks by the same rule.
    int32_t block[3] = {0, static_cast<int32_t>(-std::min<int64_t>(r.peak, 0x7fffffff)), 5};
    if (r.peak > 5 && r.peak <= 0x7fffffff) {
      EXPECT_EQ(r.expected, PeakLevelDb(block, 3)) << r.peak;
    }
  }
  // Power: mean of (x >> 5)^2 against 2^23.
  struct PowerRow {
    int32_t value;
    int expected;
  } powers[] = {{0, -127}, {0x20000, 3}, {0x7fff0, 15}, {-0x7fff0, 15}, {31, -127}, {32, -69}};
  for (const auto& r : powers) {
    std::vector<int32_t> frames(800, r.value);
    EXPECT_EQ(r.expected, MeasurePowerLevels(frames.data(), 800, 1).level[0]) << r.value;
  }
  // Stereo levels per channel; the combined level is the louder of the two.
  std::vector<int32_t> stereo = {0x7fff0, 0x20000, -0x7fff0, -0x20000};
  AudioLevels l = MeasurePeakLevels(stereo.data(), 2, 2);
  ASSERT_EQ(2, l.channels);
  EXPECT_EQ(12, l.level[0]);
  EXPECT_EQ(0, l.level[1]);
  EXPECT_EQ(12, CombinedLevel(l));
  l.channels = 1;
  l.level[0] = -40;
  EXPECT_EQ(-40, CombinedLevel(l));
  EXPECT_EQ(-127, CombinedLevel(AudioLevels{}));
}

// --- Player --------------------------------------------------------------------

TEST(SoundPlayerTest, FileSourcePlaysToItsEndAndEndsAfterTheLastBuffer) {
  ManualClock clock;
  TempDir dir;
  const std::string out = dir / "speaker.wav";
  const std::vector<int32_t> frames = Ramp(2500, 16);  // 800 + 800 + 800 + 100 frames
  {
    AudioSystem audio({"file", "", out, ""}, clock);
    TestGuiLoop loop;
    RecordingListener listener;
    SoundPlayer player(audio, clock, loop);
    player.SetListener(&listener, 7);
    ASSERT_TRUE(player.Start(MakeSource<VectorSource>(frames, 8000, 1)));
    EXPECT_EQ(800u, player.framesPerBuffer());
    EXPECT_EQ((std::vector<std::string>{"started 7"}), listener.calls);
    EXPECT_EQ((std::vector<int64_t>{0}), listener.positions);

    // Three buffers of 100 ms each have been heard at 300 ms. Two threads
    // wait on the clock: the feeding thread for the last buffer to be
    // heard, the completion thread in the device playing a buffer.
    for (int64_t heard : {800, 1600, 2400}) {
      ASSERT_TRUE(clock.WaitForWaiters(2));
      clock.Advance(100);
      ASSERT_TRUE(test::WaitUntil([&] { return player.playedPosition() == heard; }, std::chrono::seconds(5)));
    }
    // The last 100 frames end at 312.5 ms: nothing has ended before.
    ASSERT_TRUE(clock.WaitForWaiters(2));
    clock.Advance(12);
    ASSERT_TRUE(clock.WaitForWaiters(2));
    loop.RunPending();
    EXPECT_TRUE(player.IsOpen());
    EXPECT_FALSE(listener.stopped());
    EXPECT_EQ(2400, player.playedPosition());
    EXPECT_EQ(300, listener.positions.back());
    ASSERT_FALSE(listener.levels.empty());
    EXPECT_EQ(1, listener.levels.back().channels);

    clock.Advance(1);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          loop.RunPending();
          return listener.stopped();
        },
        std::chrono::seconds(5)));
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(312, listener.positions.back());  // the source's end
    EXPECT_EQ((std::vector<std::string>{"started 7", "stopped 7"}), listener.calls);
  }
  // The speaker heard exactly the frames played, then silence.
  std::vector<int32_t> heard = ReadWav(out);
  ASSERT_GE(heard.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], heard[i]) << "frame " << i;
  for (size_t i = frames.size(); i < heard.size(); ++i) ASSERT_EQ(0, heard[i]) << "frame " << i;
}

TEST(SoundPlayerTest, LiveSourceThatRunsDryKeepsTheDeviceOpen) {
  ManualClock clock;
  TempDir dir;
  const std::string out = dir / "speaker.wav";
  {
    AudioSystem audio({"file", "", out, ""}, clock);
    TestGuiLoop loop;
    RecordingListener listener;
    SoundPlayer player(audio, clock, loop);
    player.SetListener(&listener, 1);
    StreamPair ring = CreateRingBuffer(clock, 8000, 1, kDevicePeak, 64000);
    std::vector<int32_t> a(800, 1000 * 16), b(800, -2000 * 16);
    ring.sink->Write(a.data(), a.size());
    ASSERT_TRUE(player.Start(ring.source));
    ring.source.reset();

    // 100 ms of audio, then 500 ms with nothing to play. The dry time
    // starts once the device has played the block and seen nothing after
    // it; a device thread still busy with it would take the next block as
    // following on without a gap.
    ASSERT_TRUE(clock.WaitForWaiters(2));
    clock.Advance(100);
    ASSERT_TRUE(test::WaitUntil([&] { return player.playedPosition() >= 800; }, std::chrono::seconds(5)));
    for (int i = 0; i < 5; ++i) {
      // Dry: the feeding thread waits on the ring in 150 ms steps, the
      // completion thread for the device to have a buffer to play.
      ASSERT_TRUE(clock.WaitForWaiters(2));
      clock.Advance(100);
    }
    loop.RunPending();
    EXPECT_TRUE(player.IsOpen());
    EXPECT_FALSE(listener.stopped());
    ring.sink->Write(b.data(), b.size());
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return player.playedTick() >= 1000000 + 700; }, 20, 400));
    EXPECT_TRUE(player.IsOpen());
    // The writer goes (the call ended): the player ends by itself.
    ring.sink.reset();
    ASSERT_TRUE(AdvanceUntil(
        clock,
        [&] {
          loop.RunPending();
          return listener.stopped();
        },
        20, 400));
  }
  std::vector<int32_t> heard = ReadWav(out);
  ASSERT_GE(heard.size(), 1600u);
  // The first burst, silence while dry, the second burst when it came.
  for (size_t i = 0; i < 800; ++i) ASSERT_EQ(1000 * 16, heard[i]) << i;
  size_t second = 800;
  while (second < heard.size() && heard[second] == 0) ++second;
  ASSERT_GE(second, 800u + 4000u - 160u);  // at least the 500 ms of dryness, give or take a step
  ASSERT_LE(second + 800, heard.size());
  for (size_t i = second; i < second + 800; ++i) ASSERT_EQ(-2000 * 16, heard[i]) << i;
}

// A call's received audio comes in 20 ms blocks, and each is played as a
// buffer of its own; the meter hears of them at its own rate (at most
// every 50 ms), not once per buffer.
TEST(SoundPlayerTest, LiveCallAudioReachesTheMeterTwentyTimesASecond) {
  ManualClock clock;
  AudioSystem audio({"null", "", "", ""}, clock);
  TestGuiLoop loop;
  RecordingListener listener;
  SoundPlayer player(audio, clock, loop);
  player.SetListener(&listener, 1);
  StreamPair ring = CreateRingBuffer(clock, 8000, 1, kDevicePeak, 64000);
  std::vector<int32_t> block(160, 1000 * 16);
  ASSERT_TRUE(player.Start(ring.source));
  ring.source.reset();
  const int64_t start = clock.NowMs();
  for (int i = 0; i < 50; ++i) {
    ring.sink->Write(block.data(), block.size());
    ASSERT_TRUE(clock.WaitForWaiters(2));
    clock.Advance(20);
    // (A ring's position stays 0: the buffer's end is seen by its time.)
    ASSERT_TRUE(test::WaitUntil([&] { return player.playedTick() >= start + 20 * (i + 1); }, std::chrono::seconds(5)))
        << i;
    loop.RunPending();
  }
  // 50 buffers heard in a second.
  EXPECT_EQ(start + 1000, player.playedTick());
  EXPECT_GE(listener.levels.size(), 10u);
  EXPECT_LE(listener.levels.size(), 21u);
  // The call ends: the player ends by itself.
  ring.sink.reset();
  ASSERT_TRUE(AdvanceUntil(
      clock,
      [&] {
        loop.RunPending();
        return listener.stopped();
      },
      20, 400));
}

TEST(SoundPlayerTest, RefusesSilentSourcesAndMissingDevices) {
  ManualClock clock;
  AudioSystem audio({"null", "", "", ""}, clock);
  TestGuiLoop loop;
  RecordingListener listener;
  SoundPlayer player(audio, clock, loop);
  player.SetListener(&listener, 0);
  EXPECT_FALSE(player.Start(AudioSourceRef()));
  EXPECT_FALSE(player.Start(OpenWavFile("/nonexistent/tone.wav")));
  player.SetDeviceIndex(2);  // beyond the one null device
  EXPECT_FALSE(player.Start(MakeSource<VectorSource>(std::vector<int32_t>(100, 1), 8000, 1)));
  EXPECT_TRUE(listener.calls.empty());
  // A stereo source at another rate opens as it is; Stop reports once.
  player.SetDeviceIndex(1);
  ASSERT_TRUE(player.Start(MakeSource<VectorSource>(std::vector<int32_t>(44100 * 2, 1), 44100, 2)));
  EXPECT_EQ(4410u, player.framesPerBuffer());
  player.Stop();
  player.Stop();
  EXPECT_EQ((std::vector<std::string>{"started 0", "stopped 0"}), listener.calls);
}

// --- Recorder ------------------------------------------------------------------

// A mic file of `seconds` of a 500 Hz sine of amplitude 8000 on a DC
// offset of 3000 (16-bit values).
std::vector<int16_t> WriteMicFile(const std::string& path, double seconds) {
  std::vector<int16_t> pcm(static_cast<size_t>(8000 * seconds));
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(3000 + std::lround(8000 * std::sin(2 * M_PI * 500 * i / 8000.0)));
  }
  std::vector<int32_t> internal(pcm.begin(), pcm.end());
  for (auto& x : internal) x *= 16;
  AudioSinkRef w = CreateWavFile(path, 8000, 1);
  w->Write(internal.data(), internal.size());
  return pcm;
}

// Runs TakeBuffer on a capture thread while the test moves the clock.
struct CaptureRun {
  CaptureRun(SoundRecorder& recorder, size_t buffers) {
    thread = std::thread([this, &recorder, buffers] {
      recorder.StartCapture();
      std::vector<int32_t> out;
      for (size_t i = 0; i < buffers; ++i) {
        if (!recorder.TakeBuffer(stop, out)) {
          failed = true;
          break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        taken.push_back(out);
      }
      finished = true;
    });
  }
  ~CaptureRun() {
    stop.Set();
    thread.join();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return taken.size();
  }
  Event stop;
  std::mutex mutex;
  std::vector<std::vector<int32_t>> taken;
  std::atomic<bool> failed{false}, finished{false};
  std::thread thread;
};

TEST(SoundRecorderTest, MicFileArrivesIn20msBuffersWithDcRemoved) {
  ManualClock clock;
  TempDir dir;
  const std::string mic = dir / "mic.wav";
  const std::vector<int16_t> pcm = WriteMicFile(mic, 1.0);
  AudioSystem audio({"file", mic, "", ""}, clock);

  for (int32_t gain : {512, 256, 1024}) {
    SCOPED_TRACE(gain);
    SoundRecorder recorder(audio, clock);
    recorder.SetSoftwareGain(gain);
    ASSERT_TRUE(recorder.OpenInput(MakeSink<test::MemorySink>(8000, 1), 0));
    EXPECT_EQ(160u, recorder.framesPerBuffer());
    {
      CaptureRun run(recorder, 25);  // 500 ms
      ASSERT_TRUE(AdvanceUntil(clock, [&] { return run.finished.load(); }, 20, 1000));
      ASSERT_FALSE(run.failed);
      ASSERT_EQ(25u, run.taken.size());
      // The samples are the file's, x 16, with the DC removed by
      // y = x - (m >> 12), m += 25 y; a gain of G > 512 multiplies by G / 512.
      int64_t m = 0;
      size_t k = 0;
      for (const auto& buffer : run.taken) {
        ASSERT_EQ(160u, buffer.size());
        for (int32_t got : buffer) {
          const int64_t y = pcm[k++] * 16 - (m >> 12);
          m += y * 25;
          const int64_t expected = gain > 512 ? std::clamp<int64_t>((y * gain) >> 9, -0x80000, 0x7fff0) : y;
          ASSERT_EQ(expected, got) << "sample " << k - 1;
        }
      }
      // After 100 ms the offset has gone: the mean of the last buffer is
      // near zero, its peak near the sine's.
      double mean = 0;
      for (int32_t x : run.taken.back()) mean += x;
      mean /= 160;
      EXPECT_LT(std::abs(mean), 3000 * 16 * 0.02);
      EXPECT_EQ(gain > 512 ? 6 : 0, recorder.levels().level[0]);  // 8000 x 16 ~ 2^17
    }
    recorder.CloseInput();
    EXPECT_FALSE(recorder.IsOpen());
  }
}

TEST(SoundRecorderTest, NoDataFor25SecondsFails) {
  ManualClock clock;
  AudioSystem audio({"null", "", "", ""}, clock);
  SoundRecorder recorder(audio, clock);
  ASSERT_TRUE(recorder.OpenInput(MakeSink<test::MemorySink>(8000, 1), 0));
  // The device is never started: it completes nothing.
  Event stop;
  std::atomic<int> result{-1};
  std::thread capture([&] {
    std::vector<int32_t> out;
    result = recorder.TakeBuffer(stop, out) ? 1 : 0;
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(24999);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_EQ(-1, result.load());
  clock.Advance(1);
  capture.join();
  EXPECT_EQ(0, result.load());
  // A stop request fails it at once.
  stop.Set();
  std::vector<int32_t> out;
  EXPECT_FALSE(recorder.TakeBuffer(stop, out));
}

// --- Volumes -------------------------------------------------------------------

TEST(SoundMixerTest, DecibelsToLevels) {
  struct Row {
    int db;
    uint32_t level;
  } rows[] = {{0, 51264}, {10, 65504}, {11, 65535}, {-35, 1424}, {-36, 0}, {-127, 0}, {127, 65535}};
  for (const auto& r : rows) EXPECT_EQ(r.level, MixerLevel(r.db)) << r.db;
  EXPECT_EQ(65535u, WaveLineLevel(128));
  EXPECT_EQ(0u, WaveLineLevel(-128));
  EXPECT_EQ(51264u, WaveLineLevel(0));
  EXPECT_EQ(65536, SoftwareGainQ16(0));
  EXPECT_EQ(0, SoftwareGainQ16(-36));
  EXPECT_NEAR(32845, SoftwareGainQ16(-6), 1);
}

TEST(SoundMixerTest, WithoutServerVolumesAreSoftwareGain) {
  ManualClock clock;
  TempDir dir;
  const std::string mic = dir / "mic.wav";
  const std::string out = dir / "speaker.wav";
  const std::vector<int16_t> pcm = WriteMicFile(mic, 1.0);
  AudioSystem audio({"file", mic, out, ""}, clock);
  ASSERT_EQ(nullptr, audio.mixer());
  EXPECT_EQ((std::vector<std::string>{"Windows Record Mixer", "", "", "", "", "", "", "", "", ""}),
            RecordSourceList(audio, 0));
  EXPECT_EQ(0, CountRecordSources(audio, 0));

  // Playback at -6 dB: half the amplitude reaches the speaker.
  {
    TestGuiLoop loop;
    SoundPlayer player(audio, clock, loop);
    player.SetVolume(-6);
    ASSERT_TRUE(player.Start(MakeSource<VectorSource>(std::vector<int32_t>(800, 10000 * 16), 8000, 1)));
    ASSERT_TRUE(AdvanceUntil(
        clock,
        [&] {
          loop.RunPending();
          return !player.IsOpen();
        },
        20, 400));
  }
  // Capture at R: the level follows R in decibels, below and above the
  // mixer's top of +10 dB.
  struct Row {
    int db;
    int32_t gain;
    int level;
  } rows[] = {{0, 512, 0}, {-12, 512, -12}, {-40, 512, -127}, {10, 512, 10}, {16, 1022, 12}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.db);
    SoundRecorder recorder(audio, clock);
    ApplyRecordVolume(audio, recorder, RecordMixerDevice(audio, 0), -1, r.db);
    EXPECT_EQ(r.gain, recorder.softwareGain());
    ASSERT_TRUE(recorder.OpenInput(MakeSink<test::MemorySink>(8000, 1), 0));
    CaptureRun run(recorder, 10);
    ASSERT_TRUE(AdvanceUntil(clock, [&] { return run.finished.load(); }, 20, 400));
    ASSERT_FALSE(run.failed);
    EXPECT_EQ(r.level, recorder.levels().level[0]);
  }
  clock.Advance(100);
  std::vector<int32_t> heard;
  {
    // The speaker file is complete once the system is gone; read it here
    // through a second view of the same file.
    heard = ReadWav(out);
  }
  ASSERT_GE(heard.size(), 800u);
  EXPECT_NEAR(5012 * 16, heard[10], 16);
}


// Plays one second of a 500 Hz tone on `device` (0: the default) at `db`
// and returns the peak level heard on the sink's monitor.
int LevelThroughMonitor(AudioSystem& audio, Clock& clock, int monitorIndex, int device, int db) {
  TestGuiLoop loop;
  SoundPlayer player(audio, clock, loop);
  player.SetDeviceIndex(device);
  player.SetVolume(db);
  SoundRecorder recorder(audio, clock);
  if (!recorder.OpenInput(MakeSink<test::MemorySink>(8000, 1), monitorIndex)) return -200;
  CaptureRun run(recorder, 40);
  if (!player.Start(MakeSource<VectorSource>(test::Sine(8000, 1, 500, 0x40000, 1.0), 8000, 1))) return -201;
  if (!test::WaitUntil([&] { return run.finished.load(); }, std::chrono::seconds(10))) return -202;
  int level = -127;
  std::lock_guard<std::mutex> lock(run.mutex);
  for (size_t i = 10; i < run.taken.size(); ++i) {
    level = std::max<int>(level, MeasurePeakLevels(run.taken[i].data(), run.taken[i].size(), 1).level[0]);
  }
  return level;
}

// The server's volume for a device level.
uint32_t PulseVolumeOf(uint32_t level) { return static_cast<uint32_t>(uint64_t{level} * 65536 / 65535); }

TEST(PulseMixerTest, PlayVolumeOnTheDefaultDeviceIsThePhonesOwnAndLeavesTheSinkAlone) {
  TempDir dir;
  test::PulseServer server(dir);
  if (!server.reason().empty()) GTEST_SKIP() << server.reason();
  if (!test::HaveProgram("pactl")) GTEST_SKIP() << "pactl is not installed";
  SystemClock clock;
  AudioSystem audio({"pulse", "", "", server.address()}, clock);
  ASSERT_EQ("pulse", audio.backendName()) << audio.notice();
  AudioMixer* mixer = audio.mixer();
  ASSERT_NE(nullptr, mixer);
  const int monitor = RecordDeviceIndexByName(audio, "Monitor of TelvanoTestSink");
  ASSERT_GT(monitor, 0);
  // The desktop's volume of its only sink, which the phone must not touch.
  ASSERT_TRUE(mixer->SetLevel(AudioDirection::kPlayback, 0, 60000, 0));
  auto sinkLevel = [&] {
    uint32_t level = 0;
    bool mute = true;
    EXPECT_TRUE(mixer->GetLevel(AudioDirection::kPlayback, 0, &level, &mute));
    EXPECT_FALSE(mute);
    return level;
  };
  const uint32_t desktop = sinkLevel();

  // Set before the stream opens: the new stream starts at it.
  const int loud = LevelThroughMonitor(audio, clock, monitor, 0, 0);
  const int quiet = LevelThroughMonitor(audio, clock, monitor, 0, -20);
  EXPECT_GT(loud, -20);
  EXPECT_LT(quiet, loud - 10);
  EXPECT_EQ(desktop, sinkLevel());

  // Changed while a stream plays: that stream follows.
  {
    TestGuiLoop loop;
    SoundPlayer player(audio, clock, loop);
    player.SetVolume(0);
    ASSERT_TRUE(player.Start(MakeSource<VectorSource>(test::Sine(8000, 1, 500, 0x40000, 10.0), 8000, 1)));
    EXPECT_EQ(std::vector<uint32_t>{PulseVolumeOf(MixerLevel(0))}, server.PlaybackStreamVolumes());
    player.SetVolume(-10);
    EXPECT_EQ(std::vector<uint32_t>{PulseVolumeOf(MixerLevel(-10))}, server.PlaybackStreamVolumes());
    EXPECT_EQ(desktop, sinkLevel());
  }

  // A chosen device (device 1, the same sink) gets the device's volume.
  {
    TestGuiLoop loop;
    SoundPlayer player(audio, clock, loop);
    player.SetDeviceIndex(1);
    player.SetVolume(-20);
  }
  EXPECT_NEAR(MixerLevel(-20), sinkLevel(), 2);

  // The monitor source has no ports: only the volume is set.
  uint32_t level = 0;
  bool mute = true;
  EXPECT_EQ(0, CountRecordSources(audio, monitor - 1));
  EXPECT_EQ("Windows Record Mixer", RecordSourceName(audio, monitor - 1, -1));
  EXPECT_TRUE(SetRecordSource(audio, monitor - 1, 0, -6));
  ASSERT_TRUE(mixer->GetLevel(AudioDirection::kCapture, monitor - 1, &level, &mute));
  EXPECT_NEAR(MixerLevel(-6), level, 2);
  EXPECT_FALSE(SetRecordSource(audio, monitor - 1, -1, 0));  // "Windows Record Mixer": left alone
  ASSERT_TRUE(mixer->GetLevel(AudioDirection::kCapture, monitor - 1, &level, &mute));
  EXPECT_NEAR(MixerLevel(-6), level, 2);
}

}  // namespace
}  // namespace telvano
