// The media side of a call on a session that sends nowhere: what it
// reports to the Line's events, and what it keeps quiet about. A hold
// source stopped by the phone is no failure (the Line's default events
// would hang up on one).

#include "media/call/call_media.h"

#include <gtest/gtest.h>

#include "foundation/headless_gui_loop.h"
#include "media/rtp/rtp_test_support.h"
#include "media/stream/stream_test_support.h"

namespace telvano {
namespace {

struct CountingEvents final : CallMediaEvents {
  void OnPlaybackFailed() override { ++playbackFailed; }
  void OnMonoRecordingStopped() override { ++monoStopped; }
  void OnRecordingStopped() override { ++recordingStopped; }
  int playbackFailed = 0;
  int monoStopped = 0;
  int recordingStopped = 0;
};

class CallMediaTest : public ::testing::Test {
 protected:
  CallMediaTest() : session(env.Context()), gui(env.clock), media(env.clock, gui, session) { media.SetEvents(&events); }
  // Runs `work` on the GUI loop, as the Line's callers do.
  void OnGui(const std::function<void()>& work) {
    gui.Post(work);
    gui.RunPending();
  }

  test::RtpEnv env;
  RtpSession session;
  HeadlessGuiLoop gui;
  CallMedia media;
  CountingEvents events;
};

TEST_F(CallMediaTest, PlaybackThatCannotStartIsReportedOneThatIsStoppedIsNot) {
  OnGui([&] { media.PlayIntoCall(AudioSourceRef()); });  // a silent source is refused
  EXPECT_EQ(events.playbackFailed, 1);
  EXPECT_FALSE(media.playing());

  const std::vector<int32_t> tone = test::Sine(8000, 1, 440, kDevicePeak / 2.0, 1.0);
  OnGui([&] { media.PlayIntoCall(MakeSource<test::VectorSource>(tone, 8000, 1)); });
  EXPECT_TRUE(media.playing());
  OnGui([&] { media.Stop(); });
  EXPECT_FALSE(media.playing());
  EXPECT_EQ(events.playbackFailed, 1) << "stopping is no failure";
}

TEST_F(CallMediaTest, RecordingsReportTheirEndOnlyWhenTheyStopThemselves) {
  AudioSinkRef sink = MakeSink<test::MemorySink>(8000, 1);
  bool started = false;
  // A mono recording without a channel records nothing and says so.
  OnGui([&] { started = media.StartMonoRecording(sink, 0, 0, 0); });
  EXPECT_TRUE(started);
  EXPECT_EQ(events.monoStopped, 1);
  EXPECT_EQ(media.recording(), CallRecording::kNone);

  OnGui([&] { started = media.StartGatedRecording(sink, kMonoDefaultFlags, 10000); });
  EXPECT_TRUE(started);
  EXPECT_TRUE(media.IsGatedRecording());
  OnGui([&] { (void)media.TakeReceivedAudio(); });  // the far end goes elsewhere
  EXPECT_FALSE(media.IsGatedRecording());
  OnGui([&] { started = media.StartMonoRecording(sink, 1, 0, 0); });
  EXPECT_TRUE(started);
  EXPECT_EQ(media.recording(), CallRecording::kMono);
  OnGui([&] { media.Stop(); });
  EXPECT_EQ(media.recording(), CallRecording::kNone);
  EXPECT_EQ(events.recordingStopped, 0);
  EXPECT_EQ(events.monoStopped, 1);
}

}  // namespace
}  // namespace telvano
