#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "foundation/clock.h"
#include "media/stream/ring_buffer.h"
#include "media/stream/temp_file_buffer.h"
#include "support/test_env.h"

namespace telvano {
namespace {

std::vector<int32_t> Frames(size_t n, int32_t first = 1) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = first + static_cast<int32_t>(i);
  return v;
}

// Runs `f` on a thread; true when it finished within a real 5 s.
template <typename F>
bool FinishesAlone(F f) {
  auto done = std::async(std::launch::async, f);
  return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST(RingBuffer, WriterWithoutReaderNeverBlocks) {
  ManualClock clock;
  StreamPair p = CreateRingBuffer(clock, kDevicePeak);
  EXPECT_EQ(p.sink->sampleRate(), 8000);
  p.source.reset();  // the reader goes
  std::vector<int32_t> lots = Frames(kCallRingBytes / 4 + 1000);  // more than the ring holds
  EXPECT_TRUE(FinishesAlone([&] { p.sink->Write(lots.data(), lots.size()); }));
}

TEST(RingBuffer, ReaderWithoutWriterGetsTheRestThenZeros) {
  ManualClock clock;
  StreamPair p = CreateRingBuffer(clock, kDevicePeak);
  std::vector<int32_t> in = Frames(100);
  p.sink->Write(in.data(), in.size());
  EXPECT_TRUE(p.source->IsLive());
  EXPECT_EQ(p.source->End(), 100);
  p.sink.reset();  // the writer goes
  EXPECT_FALSE(p.source->IsLive());
  std::vector<int32_t> out(300, -1);
  EXPECT_TRUE(FinishesAlone([&] { p.source->Read(out.data(), out.size()); }));
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(out[i], in[i]);
  for (size_t i = 100; i < 300; ++i) ASSERT_EQ(out[i], 0);
  Event stop;
  EXPECT_TRUE(FinishesAlone([&] { p.source->Wait(clock, 1000, stop); }));
}

TEST(RingBuffer, ReaderWaitsForTheWriterInSteps) {
  ManualClock clock;
  StreamPair p = CreateRingBuffer(clock, kDevicePeak);
  std::vector<int32_t> out(50, -1);
  std::thread reader([&] { p.source->Read(out.data(), out.size()); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(1000);  // one step passes: still waiting, for data
  ASSERT_TRUE(clock.WaitForWaiters(1));
  std::vector<int32_t> in = Frames(50, 7);
  p.sink->Write(in.data(), 20);
  p.sink->Write(in.data() + 20, 30);
  reader.join();
  EXPECT_EQ(out, in);
}

TEST(RingBuffer, FullWriterWaitsForSpaceUntilTheReaderGoes) {
  ManualClock clock;
  StreamPair p = CreateRingBuffer(clock, 8000, 1, kDevicePeak, 41);  // 10 frames and a free byte
  std::vector<int32_t> in = Frames(25);
  std::thread writer([&] { p.sink->Write(in.data(), in.size()); });
  ASSERT_TRUE(clock.WaitForWaiters(1));  // full after 10 frames
  EXPECT_EQ(p.source->End(), 10);
  clock.Advance(200);  // a step passes: still waiting
  ASSERT_TRUE(clock.WaitForWaiters(1));
  std::vector<int32_t> out(10);
  p.source->Read(out.data(), 10);  // frees space: the writer goes on
  EXPECT_EQ(out, std::vector<int32_t>(in.begin(), in.begin() + 10));
  ASSERT_TRUE(clock.WaitForWaiters(1));  // full again after 20 frames
  p.source->Read(out.data(), 4);
  EXPECT_EQ(out[0], in[10]);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  p.source.reset();  // the reader goes: the rest is dropped
  writer.join();
}

TEST(TempFileBuffer, GrowsWhileLiveAndSeeks) {
  test::TempDir dir;
  StreamPair p = CreateTempFileBuffer(8000, 2, dir.path());
  ASSERT_FALSE(p.source->IsSilent());
  EXPECT_EQ(p.source->peak(), kDevicePeak);
  std::vector<int32_t> in = Frames(2 * 150);
  p.sink->Write(in.data(), 100);
  EXPECT_EQ(p.source->End(), 100);
  EXPECT_TRUE(p.source->IsLive());
  std::vector<int32_t> out(2 * 150, -1);
  p.source->Read(out.data(), 150);  // 100 written, 50 not yet: zeros
  EXPECT_EQ(p.source->Position(), 100);
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(out[i], in[i]);
  for (size_t i = 200; i < 300; ++i) ASSERT_EQ(out[i], 0);
  p.sink->Write(in.data() + 200, 50);
  EXPECT_EQ(p.source->End(), 150);
  p.source->Read(out.data(), 50);
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], in[200 + i]);
  p.source->Seek(10);
  p.source->Read(out.data(), 1);
  EXPECT_EQ(out[0], in[20]);
  p.sink.reset();
  EXPECT_FALSE(p.source->IsLive());
}

TEST(TempFileBuffer, ReaderWaitWakesOnWrite) {
  test::TempDir dir;
  ManualClock clock;
  StreamPair p = CreateTempFileBuffer(8000, 1, dir.path());
  Event stop;
  std::thread waiter([&] { p.source->Wait(clock, 100000, stop); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  std::vector<int32_t> in = Frames(5);
  p.sink->Write(in.data(), 5);
  waiter.join();
  EXPECT_EQ(p.source->End(), 5);
}

TEST(TempFileBuffer, FileGoesWithTheLastEnd) {
  for (bool sinkFirst : {true, false}) {
    SCOPED_TRACE(sinkFirst ? "sink first" : "source first");
    test::TempDir dir;
    StreamPair p = CreateTempFileBuffer(8000, 1, dir.path());
    std::vector<int32_t> in = Frames(10);
    p.sink->Write(in.data(), in.size());
    auto count = [&] {
      return std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
    };
    EXPECT_EQ(count(), 1);
    if (sinkFirst) {
      p.sink.reset();
      EXPECT_EQ(count(), 1);
      std::vector<int32_t> out(10);
      p.source->Read(out.data(), 10);  // still readable after the writer went
      EXPECT_EQ(out, in);
      p.source.reset();
    } else {
      p.source.reset();
      EXPECT_EQ(count(), 1);
      p.sink->Write(in.data(), in.size());
      p.sink.reset();
    }
    EXPECT_EQ(count(), 0);
  }
}

TEST(TempFileBuffer, UncreatableFileGivesSilentEnds) {
  StreamPair p = CreateTempFileBuffer(8000, 1, "/nonexistent-folder/for/sure");
  EXPECT_EQ(p.source->flags(), kAudioFileNotOpened);
  EXPECT_EQ(p.sink->flags(), kAudioFileNotOpened);
  int32_t x = 5;
  p.sink->Write(&x, 1);
  EXPECT_EQ(p.source->End(), 0);
}

}  // namespace
}  // namespace telvano
