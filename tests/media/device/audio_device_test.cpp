#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "media/device/audio_system.h"
#include "media/file/wav_file.h"
#include "support/pulse_server.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using test::TempDir;

struct Buffers {
  Buffers(size_t count, size_t frames, int channels) : memory(count * frames * channels), headers(count) {
    for (size_t i = 0; i < count; ++i) {
      headers[i].data = memory.data() + i * frames * channels;
      headers[i].capacity = frames * channels * 2;
      headers[i].length = headers[i].capacity;
    }
  }
  std::vector<int16_t> memory;
  std::vector<AudioBuffer> headers;
};

// Lets `waiters` device threads reach their wait, moves the clock by `ms`
// and waits (in real time) until `done`.
bool Step(ManualClock& clock, int64_t ms, const std::function<bool()>& done, size_t waiters = 1) {
  if (!clock.WaitForWaiters(waiters)) return false;
  clock.Advance(ms);
  return test::WaitUntil(done, std::chrono::seconds(5));
}

TEST(AudioDeviceTest, NullPlaybackCompletesInRealTime) {
  ManualClock clock;
  AudioSystem audio({"null", "", "", ""}, clock);
  EXPECT_EQ("null", audio.backendName());
  auto dev = audio.Open(AudioDirection::kPlayback, 0, {8000, 1});
  ASSERT_TRUE(dev);
  EXPECT_FALSE(audio.Open(AudioDirection::kPlayback, 2, {8000, 1}));  // beyond the list
  EXPECT_FALSE(audio.Open(AudioDirection::kPlayback, 0, {0, 1}));

  Buffers b(3, 800, 1);  // 100 ms each
  EXPECT_FALSE(dev->Queue(b.headers[0]));  // not prepared
  for (auto& h : b.headers) ASSERT_TRUE(dev->Prepare(h));
  for (auto& h : b.headers) ASSERT_TRUE(dev->Queue(h));
  EXPECT_FALSE(dev->Queue(b.headers[0]));   // already queued
  EXPECT_FALSE(dev->Unprepare(b.headers[0]));  // still held by the device

  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(99);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_FALSE(b.headers[0].IsDone());
  EXPECT_FALSE(dev->completion().IsSet());
  clock.Advance(1);
  ASSERT_TRUE(dev->completion().Wait(clock, 0) || test::WaitUntil([&] { return b.headers[0].IsDone(); },
                                                                  std::chrono::seconds(5)));
  EXPECT_TRUE(b.headers[0].IsDone());
  EXPECT_FALSE(b.headers[1].IsDone());
  // Reset returns the rest at once.
  dev->Reset();
  EXPECT_TRUE(b.headers[1].IsDone());
  EXPECT_TRUE(b.headers[2].IsDone());
  EXPECT_FALSE(b.headers[2].IsQueued());
  EXPECT_TRUE(dev->Unprepare(b.headers[2]));
}

TEST(AudioDeviceTest, SpeakerFileHoldsExactlyWhatWasPlayedWithSilenceBetween) {
  ManualClock clock;
  TempDir dir;
  const std::string out = dir / "speaker.wav";
  std::vector<int16_t> expected;
  {
    AudioSystem audio({"file", "", out, ""}, clock);
    {
      Buffers b(2, 800, 1);
      auto dev = audio.Open(AudioDirection::kPlayback, 0, {8000, 1});
      ASSERT_TRUE(dev);
      for (size_t i = 0; i < b.memory.size(); ++i) b.memory[i] = static_cast<int16_t>(i + 1);
      for (auto& h : b.headers) {
        ASSERT_TRUE(dev->Prepare(h));
        ASSERT_TRUE(dev->Queue(h));
      }
      ASSERT_TRUE(Step(clock, 99, [&] { return clock.WaiterCount() == 1; }));
      EXPECT_FALSE(b.headers[0].IsDone());
      ASSERT_TRUE(Step(clock, 1, [&] { return b.headers[0].IsDone(); }));
      EXPECT_FALSE(b.headers[1].IsDone());
      ASSERT_TRUE(Step(clock, 100, [&] { return b.headers[1].IsDone(); }));
      expected.assign(b.memory.begin(), b.memory.end());
      // 500 ms with nothing queued, then another 100 ms.
      clock.Advance(500);
      for (size_t i = 0; i < 800; ++i) b.memory[i] = static_cast<int16_t>(-1000 - static_cast<int>(i));
      b.headers[0].length = 800 * 2;
      ASSERT_TRUE(dev->Queue(b.headers[0]));
      ASSERT_TRUE(Step(clock, 100, [&] { return b.headers[0].IsDone(); }));
      expected.resize(expected.size() + 4000, 0);
      expected.insert(expected.end(), b.memory.begin(), b.memory.begin() + 800);
    }
    // Closed: the header is already valid and covers everything so far.
    AudioSourceRef r = OpenWavFile(out);
    ASSERT_EQ(kAudioValid, r->flags());
    EXPECT_FALSE(r->IsLive());
    EXPECT_EQ(static_cast<int64_t>(expected.size()), r->End());
    clock.Advance(250);  // silence until the end of the process
  }
  expected.resize(expected.size() + 2000, 0);
  AudioSourceRef r = OpenWavFile(out);
  ASSERT_EQ(kAudioValid, r->flags());
  ASSERT_EQ(static_cast<int64_t>(expected.size()), r->End());
  std::vector<int32_t> got(expected.size());
  r->Read(got.data(), got.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i] * 16, got[i]) << "frame " << i;
}

// The device thread rarely wakes on a block's exact end: here the clock
// moves in 7 ms steps over 20 ms blocks, so every wait ends a little late,
// and one block is queued only after the device has run dry for 30 ms.
// The blocks still play back to back: the speaker file holds them without
// a gap, and each is heard when the stream's own length says, so the delay
// behind the wall clock does not grow.
TEST(AudioDeviceTest, PacedPlaybackKeepsLateBlocksBackToBack) {
  for (const std::string backend : {"null", "file"}) {
    SCOPED_TRACE(backend);
    ManualClock clock;
    TempDir dir;
    const std::string out = dir / "speaker.wav";
    constexpr size_t kBlocks = 30;
    Buffers b(kBlocks, 160, 1);
    for (size_t i = 0; i < b.memory.size(); ++i) b.memory[i] = static_cast<int16_t>(i % 30000 + 1);
    int64_t heardAt = 0;
    {
      AudioSystem audio({backend, "", backend == "file" ? out : "", ""}, clock);
      auto dev = audio.Open(AudioDirection::kPlayback, 0, {8000, 1});
      ASSERT_TRUE(dev);
      const int64_t start = clock.NowMs();
      for (auto& h : b.headers) ASSERT_TRUE(dev->Prepare(h));
      for (size_t i = 0; i + 1 < kBlocks; ++i) ASSERT_TRUE(dev->Queue(b.headers[i]));
      // Moves the clock in 7 ms steps, each once the device waits, until
      // `buffer` has been heard.
      auto stepUntilHeard = [&](const AudioBuffer& buffer) {
        for (int guard = 0; guard < 1000 && !buffer.IsDone(); ++guard) {
          // Once it is heard the device waits for the queue, not the clock.
          if (clock.WaitForWaiters(1, 20) && !buffer.IsDone()) clock.Advance(7);
        }
        ASSERT_TRUE(buffer.IsDone());
      };
      stepUntilHeard(b.headers[kBlocks - 2]);
      // 29 blocks of 20 ms: heard at the first step at or after 580 ms.
      EXPECT_EQ(581, clock.NowMs() - start);
      // Nothing queued for 30 ms, then the last block: its place in the
      // stream (580 to 600 ms) has passed already, so it is heard at once.
      clock.Advance(30);
      ASSERT_TRUE(dev->Queue(b.headers[kBlocks - 1]));
      stepUntilHeard(b.headers[kBlocks - 1]);
      heardAt = clock.NowMs() - start;
    }
    EXPECT_EQ(611, heardAt);
    if (backend != "file") continue;
    AudioSourceRef r = OpenWavFile(out);
    ASSERT_EQ(kAudioValid, r->flags());
    ASSERT_GE(r->End(), static_cast<int64_t>(b.memory.size()));
    std::vector<int32_t> got(static_cast<size_t>(r->End()));
    r->Read(got.data(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(i < b.memory.size() ? b.memory[i] * 16 : 0, got[i]) << "frame " << i;
    }
  }
}

TEST(AudioDeviceTest, OverlappingPlayersAreMixed) {
  ManualClock clock;
  TempDir dir;
  const std::string out = dir / "mix.wav";
  {
    AudioSystem audio({"file", "", out, ""}, clock);
    Buffers ba(1, 800, 1), bb(1, 800, 1);
    auto a = audio.Open(AudioDirection::kPlayback, 0, {8000, 1});
    auto b = audio.Open(AudioDirection::kPlayback, 1, {8000, 1});
    ASSERT_TRUE(a && b);
    std::fill(ba.memory.begin(), ba.memory.end(), int16_t{1000});
    std::fill(bb.memory.begin(), bb.memory.end(), int16_t{234});
    ASSERT_TRUE(a->Prepare(ba.headers[0]) && b->Prepare(bb.headers[0]));
    ASSERT_TRUE(a->Queue(ba.headers[0]) && b->Queue(bb.headers[0]));
    ASSERT_TRUE(Step(clock, 100, [&] { return ba.headers[0].IsDone() && bb.headers[0].IsDone(); }, 2));
  }
  AudioSourceRef r = OpenWavFile(out);
  ASSERT_EQ(800, r->End());
  std::vector<int32_t> got(800);
  r->Read(got.data(), 800);
  EXPECT_EQ(1234 * 16, got[0]);
  EXPECT_EQ(1234 * 16, got[799]);
}

TEST(AudioDeviceTest, MicFileArrivesInOrderAndRestartsAtEachOpen) {
  ManualClock clock;
  TempDir dir;
  const std::string mic = dir / "mic.wav";
  {
    AudioSinkRef w = CreateWavFile(mic, 8000, 1);
    std::vector<int32_t> frames(500);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int32_t>(i + 1) * 16;
    w->Write(frames.data(), frames.size());
  }
  AudioSystem audio({"file", mic, "", ""}, clock);
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    Buffers b(4, 160, 1);  // 20 ms each; the file lasts 62.5 ms
    auto dev = audio.Open(AudioDirection::kCapture, 0, {8000, 1});
    ASSERT_TRUE(dev);
    for (auto& h : b.headers) {
      ASSERT_TRUE(dev->Prepare(h));
      ASSERT_TRUE(dev->Queue(h));
    }
    dev->Start();
    ASSERT_TRUE(Step(clock, 19, [&] { return clock.WaiterCount() == 1; }));
    EXPECT_FALSE(b.headers[0].IsDone());
    ASSERT_TRUE(Step(clock, 1, [&] { return b.headers[0].IsDone(); }));
    for (size_t i = 1; i < 4; ++i) ASSERT_TRUE(Step(clock, 20, [&] { return b.headers[i].IsDone(); }));
    for (size_t i = 0; i < 640; ++i) {
      ASSERT_EQ(i < 500 ? static_cast<int16_t>(i + 1) : 0, b.memory[i]) << "sample " << i;
    }
    EXPECT_EQ(320u, b.headers[1].length);
  }
  EXPECT_FALSE(AudioSystem({"file", dir / "none.wav", "", ""}, clock).Open(AudioDirection::kCapture, 0, {8000, 1}));
}


TEST(PulseAudioTest, NullSinkToneComesBackFromItsMonitor) {
  TempDir dir;
  test::PulseServer server(dir);
  if (!server.reason().empty()) GTEST_SKIP() << server.reason();
  SystemClock clock;
  AudioSystem audio({"", "", "", server.address()}, clock);
  ASSERT_EQ("pulse", audio.backendName()) << audio.notice();
  auto sinks = audio.DeviceNames(AudioDirection::kPlayback);
  auto sources = audio.DeviceNames(AudioDirection::kCapture);
  ASSERT_EQ(std::vector<std::string>{"TelvanoTestSink"}, sinks);
  int monitor = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] == "Monitor of TelvanoTestSink") monitor = static_cast<int>(i) + 1;
  }
  ASSERT_GT(monitor, 0);

  Buffers in(50, 160, 1);
  Buffers out(10, 800, 1);  // one second of 500 Hz
  auto rec = audio.Open(AudioDirection::kCapture, monitor, {8000, 1});
  auto play = audio.Open(AudioDirection::kPlayback, 1, {8000, 1});
  ASSERT_TRUE(rec && play);
  for (auto& h : in.headers) {
    ASSERT_TRUE(rec->Prepare(h));
    ASSERT_TRUE(rec->Queue(h));
  }
  rec->Start();
  for (size_t i = 0; i < out.memory.size(); ++i) {
    out.memory[i] = static_cast<int16_t>(std::lrint(12000 * std::sin(2 * M_PI * 500 * i / 8000.0)));
  }
  for (auto& h : out.headers) {
    ASSERT_TRUE(play->Prepare(h));
    ASSERT_TRUE(play->Queue(h));
  }
  ASSERT_TRUE(test::WaitUntil([&] { return out.headers[9].IsDone(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(test::WaitUntil([&] { return in.headers[49].IsDone(); }, std::chrono::seconds(10)));
  // The tone is in the recording: count rising crossings in the loud part.
  std::vector<int16_t> heard;
  for (auto& h : in.headers) heard.insert(heard.end(), h.data, h.data + h.length / 2);
  int loud = 0, crossings = 0;
  bool below = true;
  for (int16_t v : heard) {
    if (std::abs(v) > 6000) ++loud;
    if (below && v > 3000) {
      ++crossings;
      below = false;
    } else if (v < -3000) {
      below = true;
    }
  }
  EXPECT_GT(loud, 1000);
  EXPECT_NEAR(500, crossings, 150);  // about a second of the tone was captured
  rec->Reset();
  play->Reset();
  // Default devices (device 0) open too.
  EXPECT_TRUE(audio.Open(AudioDirection::kPlayback, 0, {44100, 2}));
  EXPECT_FALSE(audio.Open(AudioDirection::kPlayback, 2, {8000, 1}));
}

TEST(PulseAudioTest, WithoutServerFallsBackToNull) {
  TempDir dir;
  SystemClock clock;
  AudioSystem audio({"pulse", "", "", "unix:" + dir / "nothing"}, clock);
  EXPECT_EQ("null", audio.backendName());
  EXPECT_FALSE(audio.notice().empty());
  EXPECT_TRUE(audio.Open(AudioDirection::kCapture, 0, {8000, 1}));
}

}  // namespace
}  // namespace telvano
