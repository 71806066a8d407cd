// The microphone capture on the file sound device, paced on a manual
// clock: every 20 ms buffer reaches the destination, while the meter hears
// of the capture at its own rate (at most every 50 ms), not per buffer.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/headless_gui_loop.h"
#include "media/file/wav_file.h"
#include "media/stream/stream_test_support.h"
#include "phone/headless_phone.h"
#include "support/test_env.h"

namespace telvano {
namespace {

struct CountingListener : PlayerListener {
  void Levels(const AudioLevels& l, int) override {
    ++levels;
    last = l;
  }
  int levels = 0;
  AudioLevels last;
};

TEST(CaptureMicrophone, EveryBufferReachesTheCallButTheMeterOnlyTwentyTimesASecond) {
  test::TempDir dir;
  const std::string mic = dir / "mic.wav";
  {
    std::vector<int32_t> tone(8000 * 3);
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = 16 * static_cast<int32_t>(std::lround(8192 * std::sin(2 * M_PI * 500 * i / 8000.0)));
    }
    AudioSinkRef w = CreateWavFile(mic, 8000, 1);
    w->Write(tone.data(), tone.size());
  }
  ManualClock clock;
  HeadlessGuiLoop gui{clock};
  AudioSystem audio{AudioOptions{"file", mic, "", ""}, clock};
  CaptureMicrophone microphone{audio, clock, gui};
  CountingListener listener;
  microphone.SetListener(&listener, 0);
  auto* memory = new test::MemorySink(8000, 1);
  AudioSinkRef sink(memory);
  ASSERT_TRUE(microphone.Start(sink, "", 0, 0));

  // One second of capture, run as the GUI loop would between buffers; each
  // step once the capture thread waits for the next buffer's end.
  for (int i = 0; i < 50; ++i) {
    const size_t want = 160u * static_cast<size_t>(i + 1);
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(20);
    ASSERT_TRUE(test::WaitUntil([&] { return memory->data().size() >= want; }, std::chrono::seconds(5))) << i;
    gui.RunPending();
  }
  microphone.Stop();
  EXPECT_GE(memory->data().size(), 50u * 160);
  EXPECT_GE(listener.levels, 10);
  EXPECT_LE(listener.levels, 21);
  ASSERT_EQ(1, listener.last.channels);
  EXPECT_EQ(0, listener.last.level[0]);  // the tone's peak is 2^17: 0 dB
}

}  // namespace
}  // namespace telvano
