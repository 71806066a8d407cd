#include "phone/recording/call_recorder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace telvano {
namespace {

// Keeps what the recorder wrote.
class KeptSink final : public AudioSink {
 public:
  KeptSink() : AudioSink(8000, 1) {}
  void Write(const int32_t* frames, size_t count) override { samples.insert(samples.end(), frames, frames + count); }
  std::vector<int32_t> samples;
};

struct Fixture {
  Fixture() {
    sink = new KeptSink;
    recorder->Start(AudioSinkRef(sink));
  }
  void Received(int32_t value, size_t count) {
    std::vector<int32_t> block(count, value);
    received->Write(block.data(), count);
  }
  void Sent(int32_t value, size_t count) {
    std::vector<int32_t> block(count, value);
    sent->Write(block.data(), count);
  }
  std::shared_ptr<CallRecorder> recorder = std::make_shared<CallRecorder>();
  AudioSinkRef received = CallRecorder::ReceivedTap(recorder);
  AudioSinkRef sent = CallRecorder::SentTap(recorder);
  KeptSink* sink;  // owned by the recorder until Stop
  AudioSinkRef keep;
};

TEST(CallRecorder, BothDirectionsAreAddedSampleBySample) {
  Fixture f;
  AudioSinkRef keep(f.sink);
  for (int i = 0; i < 50; ++i) {
    f.Received(1000, 160);
    f.Sent(20, 160);
  }
  ASSERT_EQ(f.sink->samples.size(), 50u * 160);
  for (int32_t s : f.sink->samples) ASSERT_EQ(s, 1020);
  // Sums beyond full scale are limited, not wrapped.
  f.Received(0x7fff0, 160);
  f.Sent(0x7fff0, 160);
  EXPECT_EQ(f.sink->samples.back(), 0x7fff0);
  f.recorder->Stop();
  EXPECT_FALSE(f.recorder->active());
}

TEST(CallRecorder, SilentFarEndIsPaddedAfter400msThenAtOnce) {
  Fixture f;
  AudioSinkRef keep(f.sink);
  // Only the local side speaks (the far end is on hold): 20 ms blocks.
  size_t blocks = 0;
  while (f.sink->samples.empty() && blocks < 100) {
    f.Sent(500, 160);
    ++blocks;
  }
  // 20 blocks are exactly 400 ms and still wait; the 21st passes the limit.
  EXPECT_EQ(blocks, 21u);
  EXPECT_EQ(f.sink->samples.size(), 21u * 160);
  for (int32_t s : f.sink->samples) ASSERT_EQ(s, 500);
  // From then on each block is written as it comes.
  f.Sent(700, 160);
  EXPECT_EQ(f.sink->samples.size(), 22u * 160);
  // The far end comes back: it no longer pads the local side at once.
  f.Received(3, 80);
  f.Sent(700, 160);
  EXPECT_EQ(f.sink->samples.size(), 22u * 160 + 80);
  EXPECT_EQ(f.sink->samples.back(), 703);
}

TEST(CallRecorder, StopPadsTheShorterSideAndWritesEverything) {
  Fixture f;
  AudioSinkRef keep(f.sink);
  f.Received(10, 800);
  f.Sent(1, 800 + 2400);  // 300 ms more sent than received
  EXPECT_EQ(f.sink->samples.size(), 800u);
  f.recorder->Stop();
  ASSERT_EQ(f.sink->samples.size(), 3200u);
  EXPECT_EQ(f.sink->samples[799], 11);
  EXPECT_EQ(f.sink->samples[800], 1);
  EXPECT_EQ(f.sink->samples[3199], 1);
  EXPECT_EQ(f.recorder->framesMixed(), 3200);
}

TEST(CallRecorder, TapsDoNothingWhileNotActiveAndANewStartBeginsEmpty) {
  Fixture f;
  AudioSinkRef keep(f.sink);
  f.Sent(1, 1000);
  f.recorder->Stop();
  const size_t written = f.sink->samples.size();
  f.Sent(1, 5000);
  f.Received(1, 5000);
  EXPECT_EQ(f.sink->samples.size(), written);

  auto* second = new KeptSink;
  AudioSinkRef keepSecond(second);
  f.recorder->Start(keepSecond);
  f.Received(2, 160);
  f.Sent(3, 160);
  ASSERT_EQ(second->samples.size(), 160u);
  EXPECT_EQ(second->samples[0], 5);
}

TEST(CallRecorder, LargeBlocksPassThroughTheQueues) {
  Fixture f;
  AudioSinkRef keep(f.sink);
  // Far larger than a queue holds: taken in pieces, nothing lost.
  f.Received(1, 40000);
  f.Sent(2, 40000);
  f.recorder->Stop();
  EXPECT_EQ(f.sink->samples.size(), 80000u);
}

}  // namespace
}  // namespace telvano
