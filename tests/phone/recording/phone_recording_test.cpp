// The Record button, automatic recording and the recordings folder, on the
// controller with scripted Lines; the taps are fed as the media threads
// would.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "phone/phone_controller.h"
#include "phone/phone_fakes.h"
#include "support/memory_log.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using test::FakeLine;

// 14:05 on 2 March 2007 (the manual clock's local time is UTC).
constexpr int64_t kMarch2At1405 = 1172844300;

std::vector<int16_t> Samples(const std::string& path) {
  const std::string bytes = test::ReadFile(path);
  std::vector<int16_t> out;
  if (bytes.size() < 46) return out;
  uint32_t dataSize;
  std::memcpy(&dataSize, bytes.data() + 42, 4);
  out.resize(std::min<size_t>(dataSize, bytes.size() - 46) / 2);
  std::memcpy(out.data(), bytes.data() + 46, out.size() * 2);
  return out;
}

class PhoneRecordingTest : public ::testing::Test {
 protected:
  PhoneRecordingTest() {
    clock.SetWallSeconds(kMarch2At1405);
    settings.Write(setting::kRecorderFolder, folder);
  }
  ~PhoneRecordingTest() override { controller.reset(); }

  PhoneController& Phone() {
    if (!controller)
      controller = std::make_unique<PhoneController>(
          PhoneEnvironment{clock, gui, settings, log, [this] { return home.path() + "/Documents"; }}, view, factory,
          LocalAudio{speaker, microphone, tones}, doNotDisturb);
    return *controller;
  }
  FakeLine& Line(int i) {
    Phone();
    return *factory.lines[i];
  }
  int IncomingCall(const std::string& name, const std::string& number) {
    Line(0).Incoming(number, name);
    Line(0).Ring(1);
    Phone().AnswerRinging();
    Line(0).Connect();
    return 0;
  }
  // `ms` of both directions in 20 ms blocks: the far end at `far`, the
  // local side at `local` (internal scale).
  void Talk(FakeLine& line, int ms, int32_t far, int32_t local) {
    std::vector<int32_t> a(160, far), b(160, local);
    for (int t = 0; t < ms; t += 20) {
      line.receivedTap->Write(a.data(), a.size());
      line.sentTap->Write(b.data(), b.size());
    }
  }
  bool Logged(const std::string& text, int level) const {
    for (const auto& [logged, loggedLevel] : log.Entries())
      if (logged == text && loggedLevel == level) return true;
    return false;
  }

  test::TempDir home;
  const std::string folder = home.path() + "/recordings";
  SettingsStore settings{HomePaths::Under(home.path())};
  ManualClock clock;
  HeadlessGuiLoop gui{clock};
  test::MemoryLog log;
  test::FakeView view;
  test::FakeLineFactory factory;
  test::FakeSpeaker speaker;
  test::FakeMicrophone microphone;
  test::FakeTones tones;
  std::atomic<bool> doNotDisturb{false};
  std::unique_ptr<PhoneController> controller;
};

TEST_F(PhoneRecordingTest, RecordButtonRecordsBothSidesToANamedFileAndANewOneEachTime) {
  const int line = IncomingCall("Bob", "10.0.0.5");
  Phone().ToggleRecording();
  EXPECT_TRUE(Logged("Recording Started", kLogNormal));
  EXPECT_TRUE(Phone().CurrentLineRecording());
  Talk(Line(line), 1000, 1000 * 16, 20 * 16);
  const int refreshes = view.refreshes;
  Phone().ToggleRecording();
  EXPECT_TRUE(Logged("Recording Stopped", kLogNormal));
  EXPECT_FALSE(Phone().CurrentLineRecording());
  EXPECT_GT(view.refreshes, refreshes);

  const std::string first = folder + "/2007-03-02 14-05 Bob 10005.wav";
  const std::vector<int16_t> samples = Samples(first);
  ASSERT_EQ(samples.size(), 8000u);
  for (int16_t s : samples) ASSERT_EQ(s, 1020);

  // Pressed again in the same minute: a second file, the first one kept.
  Phone().ToggleRecording();
  Talk(Line(line), 500, 0, 7 * 16);
  Line(line).End();  // the end of the call ends the recording
  EXPECT_EQ(Samples(first).size(), 8000u);
  const std::vector<int16_t> second = Samples(folder + "/2007-03-02 14-05 Bob 10005 (2).wav");
  ASSERT_EQ(second.size(), 4000u);
  EXPECT_EQ(second.back(), 7);
  EXPECT_FALSE(Phone().slot(line).recorder->active());
  EXPECT_EQ(Line(line).hangUps, 0);
}

TEST_F(PhoneRecordingTest, AutoRecordsEveryCallFromConnectToEnd) {
  settings.Write(setting::kRecorderAuto, true);
  const int in = IncomingCall("Carol", "200");
  EXPECT_TRUE(Phone().slot(in).recorder->active());
  Talk(Line(in), 200, 16, 16);
  Line(in).End();
  EXPECT_FALSE(Phone().slot(in).recorder->active());
  EXPECT_EQ(Samples(folder + "/2007-03-02 14-05 Carol 200.wav").size(), 1600u);

  clock.SetWallSeconds(kMarch2At1405 + 60);
  Phone().DialNumber("300");
  const int out = Phone().currentLine();
  Line(out).number = "300";
  Line(out).name = "";
  EXPECT_FALSE(Phone().slot(out).recorder->active());  // not before it connects
  Line(out).Connect();
  EXPECT_TRUE(Phone().slot(out).recorder->active());
  Line(out).End();
  EXPECT_TRUE(std::filesystem::exists(folder + "/2007-03-02 14-06  300.wav")) << [&] {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names += e.path().filename().string() + "|";
    return names;
  }();
}

TEST_F(PhoneRecordingTest, FolderThatCannotBeMadeIsReportedAndTheCallGoesOn) {
  test::WriteFile(home.path() + "/plain", "x");
  settings.Write(setting::kRecorderFolder, home.path() + "/plain/sub");
  const int line = IncomingCall("Bob", "1");
  Phone().ToggleRecording();
  EXPECT_TRUE(Logged("Unable to open file: " + home.path() + "/plain/sub/2007-03-02 14-05 Bob 1.wav", kLogError));
  // Active, writing nowhere; the call is not touched.
  EXPECT_TRUE(Phone().CurrentLineRecording());
  Talk(Line(line), 500, 16, 16);
  EXPECT_EQ(Line(line).hangUps, 0);
  EXPECT_EQ(Line(line).state(), sip::LineState::kConnected);
  Phone().ToggleRecording();
  EXPECT_FALSE(Phone().CurrentLineRecording());
}

TEST_F(PhoneRecordingTest, WithoutACurrentLineTheButtonDoesNothing) {
  Phone().ToggleRecording();
  EXPECT_TRUE(log.Entries().empty());
  for (int i = 0; i < kLineCount; ++i) EXPECT_FALSE(Phone().slot(i).recorder->active());
}

TEST_F(PhoneRecordingTest, RecordingsFolderIsCreatedInTheDocumentsUnlessSet) {
  EXPECT_EQ(Phone().RecordingsFolder(), folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  settings.Write(setting::kRecorderFolder, "");
  EXPECT_EQ(Phone().RecordingsFolder(), home.path() + "/Documents/Telvano");
  EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/Documents/Telvano"));
}

TEST_F(PhoneRecordingTest, ARestartedLineGetsTheTapsAgain) {
  Phone();
  AudioSinkRef oldTap = Line(2).receivedTap;
  ASSERT_FALSE(oldTap->IsSilent());
  ASSERT_TRUE(Phone().RestartLines());
  EXPECT_FALSE(Line(2).receivedTap->IsSilent());
  EXPECT_FALSE(Line(2).sentTap->IsSilent());
}

}  // namespace
}  // namespace telvano
