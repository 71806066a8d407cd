#include "media/stream/source_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "foundation/clock.h"
#include "media/stream/ring_buffer.h"
#include "media/stream/stream_test_support.h"

namespace telvano {
namespace {

using test::MemorySink;
using test::Sine;
using test::TestGuiLoop;
using test::VectorSource;

struct RecordingListener : PlayerListener {
  std::vector<std::string> calls;
  std::vector<int64_t> positions;
  bool stopped = false;
  void Started(int cookie) override { calls.push_back("started " + std::to_string(cookie)); }
  void Stopped(int) override {
    calls.push_back("stopped");
    stopped = true;
  }
  void Recording(int) override { calls.push_back("recording"); }
  void Paused(int) override { calls.push_back("paused"); }
  void Position(int64_t ms, int) override { positions.push_back(ms); }
  int Count(const std::string& what) const { return static_cast<int>(std::count(calls.begin(), calls.end(), what)); }
};

// A live source fed by the clock, as a microphone is: frames become
// available as time passes.
class PacedSource final : public AudioSource {
 public:
  PacedSource(Clock& clock, std::vector<int32_t> frames, int rate)
      : AudioSource(rate, kDevicePeak, 1), clock_(clock), data_(std::move(frames)), start_(clock.NowMs()) {}
  size_t Read(int32_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) out[i] = pos_ < static_cast<int64_t>(data_.size()) ? data_[pos_++] : 0;
    return count;
  }
  int64_t Position() override { return pos_; }
  int64_t End() override { return std::min<int64_t>(static_cast<int64_t>(data_.size()), Delivered()); }
  bool IsLive() override { return Delivered() < static_cast<int64_t>(data_.size()); }
  void Wait(Clock& clock, int64_t ms, Event& stop) override {
    ++waits;
    WaitAny(clock, {&stop}, ms);
  }
  std::atomic<int> waits{0};

 private:
  int64_t Delivered() { return (clock_.NowMs() - start_) * sampleRate() / 1000; }
  Clock& clock_;
  std::vector<int32_t> data_;
  int64_t start_;
  int64_t pos_ = 0;
};

// Moves time on by one chunk (100 ms) each time the pump has gone back to
// waiting on the source and the GUI loop has handled what it posted.
bool RunPaced(TestGuiLoop& loop, ManualClock& clock, PacedSource& source, RecordingListener& listener) {
  int seen = 0;
  for (int i = 0; i < 200000 && !listener.stopped; ++i) {
    int waits = source.waits.load();
    if (waits > seen && clock.WaiterCount() > 0) {
      loop.RunPending();
      seen = waits;
      clock.Advance(100);
    } else if (!loop.RunPending()) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  return listener.stopped;
}

// Runs the GUI loop and moves the manual clock along whenever the pump
// waits on it, until the listener has seen Stopped.
bool RunUntilStopped(TestGuiLoop& loop, ManualClock& clock, RecordingListener& listener) {
  for (int i = 0; i < 200000 && !listener.stopped; ++i) {
    if (loop.RunPending()) continue;
    if (clock.WaiterCount() > 0) {
      clock.Advance(10);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  return listener.stopped;
}

TEST(SourcePump, CopiesAFileLikeSourceToItsEndAndReportsEnded) {
  struct Case {
    const char* name;
    int rate, channels, peak, sinkRate, sinkChannels;
  };
  const Case cases[] = {
      {"same format", 8000, 1, kDevicePeak, 8000, 1},
      {"mp3 scale stereo 44100 into a call", 44100, 2, 0x200000, 8000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    TestGuiLoop loop;
    RecordingListener listener;
    SourcePump pump(clock, loop);
    pump.SetListener(&listener, 3);
    std::vector<int32_t> tone = Sine(c.rate, c.channels, 440, c.peak * 0.99, 1.0);
    AudioSinkRef sinkRef = MakeSink<MemorySink>(c.sinkRate, c.sinkChannels);
    auto* sink = static_cast<MemorySink*>(sinkRef.get());
    ASSERT_TRUE(pump.Start(MakeSource<VectorSource>(tone, c.rate, c.channels, c.peak), sinkRef));
    ASSERT_TRUE(RunUntilStopped(loop, clock, listener));
    EXPECT_EQ(listener.calls.front(), "started 3");
    EXPECT_EQ(listener.calls.back(), "stopped");
    EXPECT_EQ(listener.positions.front(), 0);
    EXPECT_NEAR(static_cast<double>(listener.positions.back()), 1000, 3);
    std::vector<int32_t> got = sink->data();
    if (c.rate == c.sinkRate) {
      EXPECT_EQ(got, tone);
    } else {
      EXPECT_NEAR(static_cast<double>(got.size()), 8000, 30);
      int64_t peak = 0;
      for (int32_t x : got) peak = std::max<int64_t>(peak, std::abs(static_cast<int64_t>(x)));
      EXPECT_LE(peak, kDevicePeak);
      EXPECT_GT(peak, kDevicePeak / 2);
    }
    EXPECT_FALSE(pump.IsActive());
  }
}

TEST(SourcePump, RefusesASilentSource) {
  ManualClock clock;
  TestGuiLoop loop;
  SourcePump pump(clock, loop);
  EXPECT_FALSE(pump.Start(AudioSourceRef(), MakeSink<MemorySink>(8000, 1)));
  GatedRecorderPump gated(clock, loop);
  EXPECT_FALSE(gated.Start(AudioSourceRef(), MakeSink<MemorySink>(8000, 1), 0, -20, 1000));
}

TEST(GatedRecorderPump, CutsSilenceAndResumesWithPreRoll) {
  // 8000 Hz: 1 s loud, 2 s silence, 1 s loud starting 200 frames into a
  // 100 ms chunk, then 0.4 s of silence. Threshold -20 dB, silence 1000 ms.
  std::vector<int32_t> v(36200, 0);
  std::vector<int32_t> loud = Sine(8000, 1, 300, 0x40000, 1.0);
  std::copy(loud.begin(), loud.end(), v.begin());
  std::copy(loud.begin(), loud.end(), v.begin() + 24200);
  ManualClock clock;
  TestGuiLoop loop;
  RecordingListener listener;
  GatedRecorderPump pump(clock, loop);
  pump.SetListener(&listener, 1);
  AudioSinkRef sinkRef = MakeSink<MemorySink>(8000, 1);
  auto* sink = static_cast<MemorySink*>(sinkRef.get());
  AudioSourceRef sourceRef = MakeSource<PacedSource>(clock, v, 8000);
  auto* source = static_cast<PacedSource*>(sourceRef.get());
  ASSERT_TRUE(pump.Start(sourceRef, sinkRef, 0, -20, 1000));
  ASSERT_TRUE(RunPaced(loop, clock, *source, listener));

  // Paused once the silence passed 1000 ms (at 2100 ms): cut to 1000 + 450 ms.
  // At the end the trailing silence is cut to 50 ms after the last loud chunk
  // (which ended at 2600 ms of the recording).
  EXPECT_EQ(sink->truncations(), (std::vector<int64_t>{11600, 21200}));
  EXPECT_EQ(listener.Count("paused"), 1);
  EXPECT_EQ(listener.Count("recording"), 2);  // at start and on resuming
  std::vector<int32_t> got = sink->data();
  ASSERT_EQ(got.size(), 21200u);
  for (size_t i = 0; i < 8000; ++i) ASSERT_EQ(got[i], v[i]) << i;
  for (size_t i = 8000; i < 12000; ++i) ASSERT_EQ(got[i], 0) << i;  // kept silence and pre-roll
  for (size_t i = 12000; i < got.size(); ++i) ASSERT_EQ(got[i], v[24000 + i - 12000]) << i;
}

TEST(GatedRecorderPump, AlwaysWritesAtMinus127AndStopsAtMaximumLength) {
  std::vector<int32_t> v(8000 * 3, 0);  // all silence
  ManualClock clock;
  TestGuiLoop loop;
  RecordingListener listener;
  GatedRecorderPump pump(clock, loop);
  pump.SetListener(&listener, 1);
  AudioSinkRef sinkRef = MakeSink<MemorySink>(8000, 1);
  auto* sink = static_cast<MemorySink*>(sinkRef.get());
  ASSERT_TRUE(pump.Start(MakeSource<VectorSource>(v, 8000, 1), sinkRef, 1500, -127, 100));
  ASSERT_TRUE(RunUntilStopped(loop, clock, listener));
  EXPECT_EQ(listener.Count("paused"), 0);
  EXPECT_TRUE(sink->truncations().empty());
  EXPECT_EQ(sink->data().size(), 12800u);  // the first chunk beyond 1500 ms ends it
}

// A pump waiting on a live source that has run dry (the far end of a call
// between packets) stops at once: its wait ends on the stop request, not
// only on new frames or the passing of time. Stop is called on the GUI
// thread, which must not sit out the pump's wait.
TEST(Pumps, StopEndsTheWaitOnADryLiveSource) {
  for (bool gated : {false, true}) {
    SCOPED_TRACE(gated ? "gated recorder" : "source pump");
    ManualClock clock;
    TestGuiLoop loop;
    StreamPair ring = CreateRingBuffer(clock, kDevicePeak);  // a writer, no frames yet
    SourcePump pump(clock, loop);
    GatedRecorderPump recorder(clock, loop);
    AudioSinkRef sink = MakeSink<MemorySink>(8000, 1);
    ASSERT_TRUE(gated ? recorder.Start(ring.source, sink, 0, -20, 1000) : pump.Start(ring.source, sink));
    ASSERT_TRUE(clock.WaitForWaiters(1));  // asleep, waiting for frames
    std::future<void> stopped = std::async(std::launch::async, [&] { gated ? recorder.Stop() : pump.Stop(); });
    const bool inTime = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!inTime) {
      clock.Advance(kStopTimeoutMs * 2);  // lets the stuck stop end, so the test can
      stopped.wait();
    }
    EXPECT_TRUE(inTime) << "Stop waited for the source instead of ending its wait";
  }
}

}  // namespace
}  // namespace telvano
