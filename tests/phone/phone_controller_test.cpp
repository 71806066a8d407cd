#include "phone/phone_controller.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/settings_store.h"
#include "media/dsp/agc_sink.h"
#include "media/dsp/audio_processor.h"
#include "media/file/wav_file.h"
#include "phone/headless_view.h"
#include "phone/hold/on_hold_server_link.h"
#include "phone/phone_fakes.h"
#include "support/memory_log.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using test::FakeLine;

class PhoneControllerTest : public ::testing::Test {
 protected:
  ~PhoneControllerTest() override { controller.reset(); }

  PhoneController& Phone() {
    if (!controller)
      controller = std::make_unique<PhoneController>(PhoneEnvironment{clock, gui, settings, log}, view, factory,
                                                     LocalAudio{speaker, microphone, tones}, doNotDisturb);
    return *controller;
  }
  FakeLine& Line(int i) {
    Phone();
    return *factory.lines[i];
  }
  bool Logged(const std::string& text, int level) const {
    for (const auto& [logged, loggedLevel] : log.Entries())
      if (logged == text && loggedLevel == level) return true;
    return false;
  }
  // Dials `number` on the next free line and connects it.
  int ConnectedCall(const std::string& number) {
    Phone().DialNumber(number);
    int index = Phone().currentLine();
    Line(index).Connect();
    return index;
  }

  test::TempDir home;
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

// ------------------------------------------------------------ line choice

struct FreeLineCase {
  const char* name;
  std::vector<int> busy;  // lines with calls the controller did not place
  int intercomLine;       // one of them carries an intercom call; -1 none
  int expectedLine;       // where the call goes; -1: nowhere
};

class FreeLineChoice : public PhoneControllerTest, public ::testing::WithParamInterface<FreeLineCase> {};

TEST_P(FreeLineChoice, DialsOnTheLowestIdleLineOrMakesRoom) {
  const FreeLineCase& c = GetParam();
  for (int i : c.busy) Line(i).SetBusy();
  if (c.intercomLine >= 0) Phone().slot(c.intercomLine).intercom = true;

  Phone().DialNumber("200");

  if (c.intercomLine >= 0) {
    // The intercom call is dropped; its line dials once it is idle.
    EXPECT_EQ(Line(c.intercomLine).hangUps, 1);
    EXPECT_TRUE(Line(c.intercomLine).dialled.empty());
    Line(c.intercomLine).End();
  }
  for (int i = 0; i < kLineCount; ++i) {
    if (i == c.expectedLine)
      EXPECT_EQ(Line(i).dialled, std::vector<std::string>{"200"}) << "line " << i;
    else
      EXPECT_TRUE(Line(i).dialled.empty()) << "line " << i;
  }
  if (c.expectedLine >= 0) {
    EXPECT_EQ(Phone().currentLine(), c.expectedLine);
    EXPECT_EQ(Phone().lastDialledLine(), c.expectedLine);
    EXPECT_EQ(Phone().lineMark(c.expectedLine), kMarkInCall);
    EXPECT_EQ(view.status.back(), " 200");
    EXPECT_EQ(tones.Count("Calling"), 1);
  } else {
    EXPECT_EQ(view.status.back(), "No free lines to make call.");
    EXPECT_EQ(tones.Count("Busy"), 1);
    EXPECT_EQ(Phone().currentLine(), kNoLine);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FreeLineChoice,
                         ::testing::Values(FreeLineCase{"NoneBusy", {}, -1, 0},
                                           FreeLineCase{"Lines1And2Busy", {0, 1}, -1, 2},
                                           FreeLineCase{"GapIsUsed", {0, 2, 3}, -1, 1},
                                           FreeLineCase{"AllBusyIntercomOn4", {0, 1, 2, 3, 4, 5}, 3, 3},
                                           FreeLineCase{"AllBusy", {0, 1, 2, 3, 4, 5}, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a Line does when the controller dials on it.
enum class OnDial { kTakes, kEndNotShown, kTakenMeanwhile, kRefusesAddress, kBusy };

struct RefusalCase {
  const char* name;
  std::array<OnDial, kLineCount> lines;
  int expectedLine;        // where the call is placed; -1: nowhere
  bool reportsNoFreeLine;  // "No free lines to make call." when nowhere
  int attempts;            // Dial calls on the Lines
};

class DialRefusal : public PhoneControllerTest, public ::testing::WithParamInterface<RefusalCase> {};

// A dial is placed or reported, never dropped: a Line whose ended call was
// not shown yet shows it and takes the call; a line taken meanwhile passes
// the dial on; an address the Line refused (it logs why) goes no further.
TEST_P(DialRefusal, IsPlacedElsewhereOrReported) {
  const RefusalCase& c = GetParam();
  std::vector<int> ended;
  for (int i = 0; i < kLineCount; ++i) {
    FakeLine& line = Line(i);
    switch (c.lines[static_cast<size_t>(i)]) {
      case OnDial::kTakes: break;
      case OnDial::kEndNotShown:
        line.SetBusy();
        line.EndNotShown();
        break;
      case OnDial::kTakenMeanwhile: line.takenOnDial = true; break;
      case OnDial::kRefusesAddress: line.refusesAddress = true; break;
      case OnDial::kBusy: line.SetBusy(); break;
    }
  }

  Phone().DialNumber("300");

  int attempts = 0;
  for (int i = 0; i < kLineCount; ++i) {
    attempts += Line(i).dialAttempts;
    EXPECT_EQ(Line(i).dialled, i == c.expectedLine ? std::vector<std::string>{"300"} : std::vector<std::string>{})
        << "line " << i;
  }
  EXPECT_EQ(attempts, c.attempts);
  const bool reported = std::find(view.status.begin(), view.status.end(), "No free lines to make call.") !=
                        view.status.end();
  EXPECT_EQ(reported, c.reportsNoFreeLine);
  if (c.expectedLine >= 0) {
    EXPECT_EQ(Phone().currentLine(), c.expectedLine);
    EXPECT_EQ(view.status.back(), " 300");
  } else {
    EXPECT_EQ(Phone().currentLine(), kNoLine);
  }
}

using D = OnDial;
INSTANTIATE_TEST_SUITE_P(
    Table, DialRefusal,
    ::testing::Values(
        RefusalCase{"EndedCallNotYetShown", {D::kEndNotShown, D::kTakes, D::kTakes, D::kTakes, D::kTakes, D::kTakes},
                    0, false, 1},
        RefusalCase{"OnlyFreeLineStillShowsItsCall",
                    {D::kBusy, D::kBusy, D::kBusy, D::kBusy, D::kBusy, D::kEndNotShown}, 5, false, 1},
        RefusalCase{"TakenByAnIncomingCallMeanwhile",
                    {D::kTakenMeanwhile, D::kBusy, D::kTakes, D::kTakes, D::kTakes, D::kTakes}, 2, false, 2},
        RefusalCase{"EveryLineTakenMeanwhile",
                    {D::kTakenMeanwhile, D::kTakenMeanwhile, D::kTakenMeanwhile, D::kTakenMeanwhile,
                     D::kTakenMeanwhile, D::kTakenMeanwhile},
                    -1, true, 6},
        RefusalCase{"AddressRefused", {D::kRefusesAddress, D::kTakes, D::kTakes, D::kTakes, D::kTakes, D::kTakes}, -1,
                    false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneControllerTest, EndOfTheCurrentCallIsShownBeforeTheNextDial) {
  // The far end hangs up.
  const int first = ConnectedCall("200");
  Line(first).EndNotShown();
  view.status.clear();
  tones.played.clear();

  Phone().DialNumber("300");
  // The ended call's end comes first, as if its notification had run.
  EXPECT_EQ(view.status, (std::vector<std::string>{"Call disconnected", " 300"}));
  EXPECT_EQ(tones.played, (std::vector<std::string>{"Busy", "Calling"}));
  EXPECT_EQ(Line(first).dialled, (std::vector<std::string>{"200", "300"}));
  EXPECT_EQ(Phone().currentLine(), first);
  EXPECT_EQ(view.dialText, "300");

  // The same for a line's own button (the far end refused the call).
  Line(first).EndNotShown();
  view.SetDialText("400");
  Phone().LineButton(first);
  EXPECT_EQ(Line(first).dialled.back(), "400");
}

TEST_F(PhoneControllerTest, CallingToneRepeatsUntilTheCallConnects) {
  Phone().DialNumber("200");
  EXPECT_EQ(tones.Count("Calling"), 1);
  clock.Advance(kCallingTonePeriodMs);
  gui.RunPending();
  clock.Advance(kCallingTonePeriodMs);
  gui.RunPending();
  EXPECT_EQ(tones.Count("Calling"), 3);
  Line(0).Connect();
  EXPECT_EQ(Phone().lastDialledLine(), kNoLine);
  clock.Advance(kCallingTonePeriodMs);
  gui.RunPending();
  EXPECT_EQ(tones.Count("Calling"), 3);
  EXPECT_FALSE(gui.IsTimerArmed(kCallingToneTimer));
}

// -------------------------------------------------------------- emergency

struct EmergencyCase {
  const char* name;
  bool enabled;
  const char* other;
  const char* map;
  int line;
  const char* dialText;
  int expectedLine;
  const char* expectedNumber;
  bool mapped;
};

class EmergencyMapping : public PhoneControllerTest, public ::testing::WithParamInterface<EmergencyCase> {};

TEST_P(EmergencyMapping, RedirectsOnlyExactEmergencyNumbers) {
  const EmergencyCase& c = GetParam();
  settings.WriteUserBool("Settings", "EnableEmergencyMap", c.enabled);
  settings.WriteUserText("Settings", "OtherEmergency", c.other);
  settings.WriteUserText("Settings", "EmergencyMap", c.map);
  settings.WriteUserInt("Settings", "EmergencyLine", c.line);

  Phone().DialNumber(c.dialText);

  EXPECT_EQ(Line(c.expectedLine).dialled, std::vector<std::string>{c.expectedNumber});
  EXPECT_EQ(Phone().currentLine(), c.expectedLine);
  EXPECT_EQ(Logged("Emergency Number Mapped Dial!", kLogNormal), c.mapped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmergencyMapping,
    ::testing::Values(EmergencyCase{"Mapped911", true, "", " 5551000 ", 3, "911", 3, "5551000", true},
                      EmergencyCase{"Mapped112InBrackets", true, "", "5551000", 2, "Police <112>", 2, "5551000", true},
                      EmergencyCase{"LongerNumberNotMapped", true, "", "5551000", 3, "9110", 0, "9110", false},
                      EmergencyCase{"SwitchedOff", false, "", "5551000", 3, "911", 0, "911", false},
                      EmergencyCase{"OtherEmergency", true, "7777", "5551000", 1, "7777", 1, "5551000", true},
                      EmergencyCase{"OtherIsCaseSensitive", true, "abc", "5551000", 1, "ABC", 0, "ABC", false},
                      EmergencyCase{"EmptyMapKeepsNumber", true, "", "", 4, "999", 4, "999", true},
                      EmergencyCase{"LineOutOfRangeUsesLine1", true, "", "5551000", 9, "000", 0, "5551000", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ answer and reject

TEST_F(PhoneControllerTest, EmptyDialBoxAnswersFirstRingingLineOnlyFromTheDialButton) {
  Line(2).Incoming("300", "Bob");
  Line(4).Incoming("400", "Ann");
  Line(2).Ring(1);
  Line(4).Ring(1);

  Phone().Dial(false);  // menu "Dial"
  EXPECT_EQ(Line(2).answers + Line(4).answers, 0);

  Phone().Dial(true);  // Dial button
  EXPECT_EQ(Line(2).answers, 1);
  EXPECT_EQ(Line(4).answers, 0);
  EXPECT_FALSE(Phone().slot(2).rang);
  Line(2).Connect();
  EXPECT_EQ(Phone().currentLine(), 2);
  EXPECT_TRUE(speaker.playing);
  EXPECT_TRUE(microphone.capturing);
}

TEST_F(PhoneControllerTest, HangUpEndsTheCurrentCallAndRejectTheRinging) {
  int index = ConnectedCall("200");
  Line(3).Incoming("300", "Bob");
  Line(3).Ring(1);

  Phone().HangUpOrReject();  // the current call first
  EXPECT_EQ(Line(index).hangUps, 1);
  EXPECT_EQ(Line(3).hangUps, 0);
  EXPECT_EQ(Phone().currentLine(), kNoLine);
  EXPECT_FALSE(speaker.playing);
  EXPECT_FALSE(microphone.capturing);

  Line(index).End();
  Phone().HangUpOrReject();  // then the ringing line
  EXPECT_EQ(Line(3).hangUps, 1);

  view.dialText = "55";
  Line(3).End();
  Phone().HangUpOrReject();  // nothing left: the dial box is cleared
  EXPECT_EQ(view.dialText, "");
}

// ------------------------------------------------------------------ ring

TEST_F(PhoneControllerTest, SecondCallWhileOneIsActiveRingsSilently) {
  Line(1).Incoming("300", "Bob");
  EXPECT_FALSE(Line(1).Ring(1));
  EXPECT_EQ(tones.Count("Ringing@ring"), 1);  // no call: the ringing tone
  Line(1).Ring(2);
  EXPECT_EQ(tones.Count("Ringing@ring"), 2);
  EXPECT_EQ(view.balloons.size(), 1u);  // first ring only
  Phone().RejectRinging();
  Line(1).End();

  ConnectedCall("200");
  tones.played.clear();
  view.balloons.clear();
  Line(1).Incoming("300", "Bob");
  EXPECT_FALSE(Line(1).Ring(1));
  Line(1).Ring(2);
  EXPECT_EQ(tones.Count("Ringing@ring"), 0);
  EXPECT_EQ(Phone().lineMark(1), kMarkRinging);
  EXPECT_EQ(view.balloons, std::vector<std::string>{"Bob\r\n300"});
  EXPECT_EQ(view.status.back(), " Bob <300>");
  EXPECT_TRUE(speaker.playing);  // the current call keeps the local audio
  RecentCalls recent(settings, clock);
  ASSERT_FALSE(recent.Entries().empty());
  EXPECT_EQ(recent.Entries().front().text, " Bob <300>");
  EXPECT_TRUE(recent.Entries().front().received);
}

// ---------------------------------------------------------- missed calls

struct MissedCase {
  const char* name;
  bool autoAnswer;
  bool allowed;  // intercom allow list lets the caller in
  enum { kUnanswered, kRejected, kAnswered, kAutomatic } how;
  int expectedMissed;
};

class MissedCallCount : public PhoneControllerTest, public ::testing::WithParamInterface<MissedCase> {};

TEST_P(MissedCallCount, CountsRingingCallsNotAnsweredHere) {
  const MissedCase& c = GetParam();
  settings.WriteUserBool("Intercom", "AllowAll", false);
  settings.WriteUserText("Intercom", "Allow", c.allowed ? "100, \"sales\"" : "100");
  clock.SetWallSeconds(1767225600 + 3600 * 9 + 60 * 5 + 7);  // 09:05:07
  Line(0).Incoming("sales-desk", "Bob", c.autoAnswer);
  Line(0).Ring(1);
  if (c.how == MissedCase::kRejected) Phone().RejectRinging();
  if (c.how == MissedCase::kAnswered) Phone().AnswerRinging();
  if (c.how == MissedCase::kAutomatic) {
    EXPECT_EQ(Line(0).answers, c.allowed ? 1 : 0);
  }
  Line(0).End();

  EXPECT_EQ(Phone().missedCalls().count(), c.expectedMissed);
  if (c.expectedMissed) {
    EXPECT_EQ(view.balloons.back(), "You have 1 missed call(s).\r\nBob <sales-desk> at 09:05:07\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MissedCallCount,
    ::testing::Values(MissedCase{"Unanswered", false, false, MissedCase::kUnanswered, 1},
                      MissedCase{"Rejected", false, false, MissedCase::kRejected, 1},
                      MissedCase{"Answered", false, false, MissedCase::kAnswered, 0},
                      MissedCase{"IntercomAnsweredAutomatically", true, true, MissedCase::kAutomatic, 0},
                      MissedCase{"IntercomRefused", true, false, MissedCase::kAutomatic, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneControllerTest, DiallingClearsTheMissedCalls) {
  Line(0).Incoming("300", "Bob");
  Line(0).Ring(1);
  Line(0).End();
  ASSERT_EQ(Phone().missedCalls().count(), 1);
  Phone().DialNumber("200");
  EXPECT_EQ(Phone().missedCalls().count(), 0);
}

// -------------------------------------------------------------------- DND

TEST_F(PhoneControllerTest, DoNotDisturbLogsStoresAndSurvivesARestart) {
  Phone().SetDoNotDisturb(true);
  EXPECT_TRUE(doNotDisturb.load());
  EXPECT_TRUE(settings.ReadUserBool("Settings", "DoNotDisturb", false));
  EXPECT_TRUE(Logged("DO NOT DISTURB turned on. You will not receive incoming calls.", kLogWarning));

  controller.reset();
  doNotDisturb = false;
  Phone();
  EXPECT_TRUE(doNotDisturb.load());  // read back at start

  Phone().SetDoNotDisturb(false);
  EXPECT_FALSE(doNotDisturb.load());
  EXPECT_FALSE(settings.ReadUserBool("Settings", "DoNotDisturb", true));
  EXPECT_TRUE(Logged("DO NOT DISTURB turned off.", kLogNormal));
}

// -------------------------------------------------------------- shut-down

// The accounts are unregistered after the hang-up and while every Line
// still holds its registration.
TEST_F(PhoneControllerTest, ShutDownUnregistersBeforeTheLinesGo) {
  ConnectedCall("200");
  controller.reset();
  std::vector<std::string> expected{"hang up", "unregister"};
  expected.insert(expected.end(), kLineCount, "line gone");
  EXPECT_EQ(factory.journal, expected);
}

// ---------------------------------------------------------- keys and DTMF

TEST_F(PhoneControllerTest, KeysTypeIntoTheDialBoxOrGoToTheCall) {
  settings.WriteUserBool("Settings", "EnableKeyTone", true);
  Phone().SendKey('1');
  Phone().SendKey('2');
  EXPECT_EQ(view.dialText, "12");
  int index = ConnectedCall("12");
  Phone().SendKey('5');
  Phone().commands().SendDigits("#9");
  EXPECT_EQ(Line(index).digits, "5#9");
  EXPECT_EQ(tones.clicks, 3);
}

// ------------------------------------------------------------------- hold

class HoldTest : public PhoneControllerTest {
 protected:
  // A 100 ms ramp as the hold tone.
  std::vector<int32_t> WriteHoldTone() {
    std::vector<int32_t> samples(800);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>(i * 16 * 16);
    {
      AudioSinkRef file = CreateWavFile(settings.ReadFolder("System Tones") + "/Hold.wav", 8000, 1);
      file->Write(samples.data(), samples.size());
    }
    return samples;
  }
};

TEST_F(HoldTest, LineButtonHoldsAndResumesTheCurrentCall) {
  WriteHoldTone();
  int index = ConnectedCall("200");
  FakeLine& line = Line(index);
  EXPECT_TRUE(microphone.capturing);

  Phone().LineButton(index);
  EXPECT_TRUE(Phone().slot(index).onHold);
  EXPECT_EQ(Phone().lineMark(index), kMarkOnHold);
  EXPECT_EQ(Phone().currentLine(), kNoLine);
  EXPECT_TRUE(line.holdRequested());
  EXPECT_EQ(line.played.size(), 1u);
  EXPECT_FALSE(speaker.playing);
  EXPECT_FALSE(microphone.capturing);
  EXPECT_TRUE(Logged("Call put on hold", kLogNormal));

  Phone().LineButton(index);
  EXPECT_FALSE(Phone().slot(index).onHold);
  EXPECT_FALSE(line.holdRequested());
  EXPECT_FALSE(line.playing);
  EXPECT_EQ(line.holdCommands, 2);
  EXPECT_EQ(Phone().currentLine(), index);
  EXPECT_EQ(Phone().lineMark(index), kMarkInCall);
  EXPECT_TRUE(speaker.playing);
  EXPECT_TRUE(microphone.capturing);
  EXPECT_TRUE(Logged("Call picked up off hold", kLogNormal));
}

TEST_F(HoldTest, HoldButtonTwiceAndOffHoldTakesTheLowestLine) {
  int first = ConnectedCall("200");
  Phone().HoldButton();
  EXPECT_TRUE(Phone().slot(first).onHold);
  int second = ConnectedCall("300");
  ASSERT_NE(first, second);
  Phone().commands().Hold();
  EXPECT_TRUE(Phone().slot(second).onHold);
  Phone().commands().PickUpOffHold();
  EXPECT_EQ(Phone().currentLine(), first);
  EXPECT_TRUE(Phone().slot(second).onHold);
  Phone().HoldButton();  // holds the first again
  Phone().HoldButton();  // nothing current: takes the lowest back
  EXPECT_EQ(Phone().currentLine(), first);
}

TEST_F(HoldTest, HoldOnACallNotYetAnsweredHangsItUp) {
  Phone().DialNumber("200");
  EXPECT_TRUE(Phone().Hold());
  EXPECT_EQ(Line(0).hangUps, 1);
  EXPECT_FALSE(Phone().slot(0).onHold);
  EXPECT_TRUE(Line(0).played.empty());
}

TEST_F(HoldTest, HoldMusicLoopsIntoTheCall) {
  std::vector<int32_t> tone = WriteHoldTone();
  int index = ConnectedCall("200");
  Phone().Hold();
  ASSERT_EQ(Line(index).played.size(), 1u);
  AudioSourceRef source = Line(index).played[0];
  ASSERT_FALSE(source->IsSilent());
  std::vector<int32_t> heard(tone.size() * 3);
  source->Read(heard.data(), heard.size());
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], tone[i % tone.size()]) << "frame " << i;
}

TEST_F(HoldTest, MissingHoldToneIsLoggedAndTheLineReportsTheFailure) {
  int index = ConnectedCall("200");
  Phone().Hold();
  std::string path = settings.ReadFolder("System Tones") + "/Hold.wav";
  EXPECT_TRUE(Logged("Cannot file system file: " + path, kLogError));
  ASSERT_EQ(Line(index).played.size(), 1u);
  EXPECT_TRUE(Line(index).played[0]->IsSilent());
  Line(index).events->OnPlaybackFailed();
  EXPECT_TRUE(Logged("Hold Connection Failed", kLogError));
  EXPECT_TRUE(Phone().slot(index).onHold);  // still held, in silence
}

TEST_F(HoldTest, EndingAHeldCallClearsItsHold) {
  int index = ConnectedCall("200");
  Phone().Hold();
  speaker.playing = false;
  Line(index).End();
  EXPECT_FALSE(Phone().slot(index).onHold);
  EXPECT_EQ(Phone().lineMark(index), kMarkIdle);
  EXPECT_EQ(tones.Count("Busy"), 0);  // it was not the current call
  Phone().PickUpOffHold();
  EXPECT_EQ(Phone().currentLine(), kNoLine);
}

TEST_F(HoldTest, OnHoldServerStreamIsPlayedToTheHeldCaller) {
  // The exchange itself is covered with the link; here the controller
  // picks the server and the connection lives as long as the hold.
  int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = test::FreeTcpPort();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listenFd, 1), 0);
  settings.WriteBool("Settings", "UsePelloraServer", true);
  settings.WriteText("Settings", "PelloraServer", "127.0.0.1:" + std::to_string(port));

  int index = ConnectedCall("200");
  Phone().Hold();
  ASSERT_EQ(Line(index).played.size(), 1u);
  EXPECT_NE(dynamic_cast<OnHoldServerLink*>(Line(index).played[0].get()), nullptr);

  pollfd p{listenFd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  int fd = accept(listenFd, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  uint8_t request[2] = {};
  p = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(recv(fd, request, 2, MSG_WAITALL), 2);
  EXPECT_EQ(request[0], 0xB1);
  EXPECT_EQ(request[1], 0x00);

  Phone().PickUpOffHold();
  Line(index).played.clear();  // the line lets go of the hold source
  p = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  uint8_t byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);  // closed by the phone
  close(fd);
  close(listenFd);
}

struct ChainCase {
  const char* name;
  bool agc;
  bool echo;
};

class MicrophoneChain : public PhoneControllerTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(MicrophoneChain, FollowsTheAudioSwitches) {
  settings.WriteBool("Settings", "UseAGC", GetParam().agc);
  settings.WriteBool("Settings", "UseEchoCancellation", GetParam().echo);
  settings.WriteInt("Settings", "RecordVolume", 300);
  settings.WriteInt("Settings", "PlayVolume", -200);
  settings.WriteText("Settings", "PlayDevice", "Desk speaker");
  ConnectedCall("200");
  ASSERT_TRUE(microphone.capturing);
  EXPECT_EQ(microphone.lastLevel, 127);
  EXPECT_EQ(speaker.lastVolume, -127);
  EXPECT_EQ(speaker.lastDevice, "Desk speaker");
  AudioSink* first = microphone.destination.get();
  if (GetParam().echo) {
    auto* processor = dynamic_cast<AudioProcessor*>(first);
    ASSERT_NE(processor, nullptr);
    first = processor->downstream().get();
  }
  if (GetParam().agc) {
    EXPECT_NE(dynamic_cast<AgcSink*>(first), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<CountingSink*>(first), nullptr);  // the line's sender itself
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MicrophoneChain,
                         ::testing::Values(ChainCase{"Both", true, true}, ChainCase{"AgcOnly", true, false},
                                           ChainCase{"EchoOnly", false, true}, ChainCase{"Neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneControllerTest, IntercomCallGetsNoMicrophoneChainUntilItsLineButton) {
  Line(2).Incoming("100", "Desk", true);
  Line(2).Ring(1);
  EXPECT_EQ(Line(2).answers, 1);
  Line(2).Connect();
  EXPECT_EQ(Phone().currentLine(), 2);
  EXPECT_TRUE(speaker.playing);
  EXPECT_FALSE(microphone.capturing);
  EXPECT_FALSE(Phone().HasNormalCurrentCall());
  Phone().LineButton(2);  // becomes a normal call
  EXPECT_FALSE(Phone().slot(2).intercom);
  EXPECT_TRUE(microphone.capturing);
  EXPECT_TRUE(Phone().HasNormalCurrentCall());
}

// ----------------------------------------------------------- command line

TEST_F(PhoneControllerTest, CommandLineDrivesThePhone) {
  bool closed = false;
  Phone().SetCloseHandler([&] { closed = true; });
  HandleCommandLine({"telvano", "-dial", "200"}, Phone().commands());
  ASSERT_EQ(Line(0).dialled, std::vector<std::string>{"200"});
  Line(0).Connect();
  HandleCommandLine({"telvano", "-dtmf", "12", "-hold"}, Phone().commands());
  EXPECT_EQ(Line(0).digits, "12");
  EXPECT_TRUE(Phone().slot(0).onHold);
  HandleCommandLine({"telvano", "-offhold", "-hangup", "-exit"}, Phone().commands());
  EXPECT_EQ(Line(0).hangUps, 1);
  EXPECT_TRUE(closed);
}

// ----------------------------------------------------------- headless view

TEST_F(PhoneControllerTest, HeadlessViewKeepsTheDialTextAndLogsMessages) {
  HeadlessView headless(log);
  headless.SetDialText("200");
  headless.TypeIntoDialBox('1');
  EXPECT_EQ(headless.DialText(), "2001");
  headless.ShowStatusMessage("No free lines to make call.", StatusIcon::kNone);
  headless.ShowBalloon("Bob\r\n300");
  EXPECT_TRUE(Logged("Status: No free lines to make call.", kLogNormal));
  EXPECT_TRUE(Logged("Balloon: Bob 300", kLogInformation));
}

TEST_F(PhoneControllerTest, HeadlessViewLogsEachLineStateChangeOnce) {
  HeadlessView headless(log);
  std::array<ShownLine, kLineCount> lines{};
  headless.SetLineStates([&](int i) { return lines[static_cast<size_t>(i)]; });
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (const auto& logged : log.Texts()) n += logged == text ? 1 : 0;
    return n;
  };
  headless.Refresh();
  EXPECT_EQ(count("Line 1: idle"), 0u);  // idle from the start: nothing to tell
  lines[0].state = sip::kLineRinging;
  lines[5].state = sip::kLineRemoteRinging;
  headless.Refresh();
  headless.Refresh();
  EXPECT_EQ(count("Line 1: ringing"), 1u);
  EXPECT_EQ(count("Line 6: far end ringing"), 1u);
  lines[0].state = sip::kLineConnected;
  headless.Refresh();
  // The call thread has finished but the controller has not heard of it:
  // the line still refuses a new call, so it is not idle yet.
  lines[0].state = sip::kLineIdle;
  headless.Refresh();
  EXPECT_EQ(count("Line 1: idle"), 0u);
  lines[0].callsEnded = 1;
  headless.Refresh();
  headless.Refresh();
  EXPECT_EQ(count("Line 1: connected"), 1u);
  EXPECT_EQ(count("Line 1: idle"), 1u);
  // A call that ended before any refresh saw it, and the next one.
  lines[1].callsEnded = 1;
  lines[1].state = sip::kLineCalling;
  headless.Refresh();
  EXPECT_EQ(count("Line 2: idle"), 1u);
  EXPECT_EQ(count("Line 2: calling"), 1u);
}

TEST_F(PhoneControllerTest, CallThatEndsBeforeAnyRefreshLogsItsLineIdle) {
  HeadlessView headless(log);
  PhoneController phone(PhoneEnvironment{clock, gui, settings, log}, headless, factory,
                        LocalAudio{speaker, microphone, tones}, doNotDisturb);
  headless.SetLineStates([&phone](int i) {
    const LineSlot& s = phone.slot(i);
    return ShownLine{s.line().state(), s.callsEnded};
  });
  // An INVITE cancelled at once: the Line rang and went back before the
  // GUI thread looked at it.
  factory.lines[0]->Incoming("300", "Bob");
  factory.lines[0]->End();
  EXPECT_TRUE(Logged("Line 1: idle", kLogInformation));
}

}  // namespace
}  // namespace telvano
