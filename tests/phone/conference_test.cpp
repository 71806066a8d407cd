// The controller's conference rules over scripted lines: starting on the
// current call, pausing while the next person is dialled, adding that
// call, the local user leaving and rejoining, and the ways a conference
// ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/settings_store.h"
#include "phone/phone_controller.h"
#include "phone/phone_fakes.h"
#include "support/memory_log.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using test::FakeLine;

constexpr const char* kNeedsACall =
    "You must have an active call to start a conference.\r\n\r\n Please type the number and click here to make a "
    "call then click Conference later.";
constexpr const char* kWaitForAnswer =
    "Please wait until the call has answered before you add the call to a conference.";
constexpr const char* kAlreadyIn = "You are already in a conference..\r\n\r\n Click this button to end the conference.";
constexpr const char* kInvite = "Type the number of the next person you want to invite to join the conference here.";
constexpr const char* kAddThisPerson = "Click this button to add this person to the conference.";

class ConferenceTest : public ::testing::Test {
 protected:
  ~ConferenceTest() override { controller.reset(); }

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
  int ConnectedCall(const std::string& number) {
    Phone().DialNumber(number);
    const int index = Phone().currentLine();
    Line(index).Connect();
    return index;
  }
  const ConferenceState& Conf() { return Phone().conference(); }
  bool Member(int id) { return Conf().mixer.HasMember(id); }
  int Logged(const std::string& text) const {
    int n = 0;
    for (const std::string& t : log.Texts()) n += t == text;
    return n;
  }
  // A three-way conference: the local user with lines 0 and 1.
  void ThreeWay() {
    ConnectedCall("200");
    Phone().StartOrAddToConference();
    ConnectedCall("201");
    Phone().StartOrAddToConference();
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

// ------------------------------------------------ what the button refuses

enum class Before { kNoCall, kCallRingingAtFarEnd, kMixing };

struct RefusalCase {
  const char* name;
  Before before;
  const char* hint;
  HintAnchor anchor;
};

class ConferenceButtonRefuses : public ConferenceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConferenceButtonRefuses, ShowsWhyAndChangesNothing) {
  const RefusalCase& c = GetParam();
  if (c.before == Before::kCallRingingAtFarEnd) Phone().DialNumber("200");
  if (c.before == Before::kMixing) {
    ConnectedCall("200");
    Phone().StartOrAddToConference();
  }
  const bool setUp = Conf().setUp, mixing = Conf().mixing;
  const ConferenceButton button = Conf().button;
  const size_t members = Conf().mixer.MemberCount();
  const int current = Phone().currentLine();

  Phone().StartOrAddToConference();

  ASSERT_FALSE(view.hints.empty());
  EXPECT_EQ(view.hints.back(), c.hint);
  EXPECT_EQ(view.hintAnchors.back(), c.anchor);
  EXPECT_EQ(Conf().setUp, setUp);
  EXPECT_EQ(Conf().mixing, mixing);
  EXPECT_EQ(Conf().button, button);
  EXPECT_EQ(Conf().mixer.MemberCount(), members);
  EXPECT_EQ(Phone().currentLine(), current);
  EXPECT_EQ(Logged("Conference started"), c.before == Before::kMixing ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConferenceButtonRefuses,
    ::testing::Values(RefusalCase{"NoCall", Before::kNoCall, kNeedsACall, HintAnchor::kDialButton},
                      RefusalCase{"CallNotAnswered", Before::kCallRingingAtFarEnd, kWaitForAnswer,
                                  HintAnchor::kDialButton},
                      RefusalCase{"AlreadyInTheConference", Before::kMixing, kAlreadyIn, HintAnchor::kHangupButton}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- building it up

TEST_F(ConferenceTest, StartsOnTheCurrentCallPausesForTheNextAndAddsIt) {
  const int first = ConnectedCall("200");
  const int speakerStarts = speaker.starts;
  Phone().StartOrAddToConference();
  EXPECT_TRUE(Conf().setUp);
  EXPECT_TRUE(Conf().mixing);
  EXPECT_EQ(Conf().button, ConferenceButton::kLit);
  EXPECT_EQ(Logged("Conference started"), 1);
  EXPECT_EQ(view.hints.back(), kInvite);
  EXPECT_EQ(view.hintTitles.back(), "Invite to Conference");
  EXPECT_EQ(view.hintAnchors.back(), HintAnchor::kDialBox);
  // The call went into the mix; the local speaker and microphone now
  // belong to the conference, not to a line.
  EXPECT_TRUE(Phone().slot(first).inConference);
  EXPECT_TRUE(Member(first));
  EXPECT_TRUE(Member(kLocalMemberId));
  EXPECT_EQ(Phone().currentLine(), kNoLine);
  EXPECT_TRUE(Conf().mixer.IsRunning());
  EXPECT_TRUE(microphone.capturing);
  EXPECT_TRUE(speaker.playing);
  EXPECT_EQ(speaker.starts, speakerStarts + 1);
  EXPECT_EQ(Phone().lineMark(first), kMarkInCall);

  // Dialling the next person pauses it: the local user leaves the mix,
  // the first party stays in it.
  view.SetDialText("201");
  Phone().Dial(true);
  const int second = Phone().currentLine();
  ASSERT_NE(second, kNoLine);
  EXPECT_NE(second, first);
  EXPECT_TRUE(Conf().setUp);
  EXPECT_FALSE(Conf().mixing);
  EXPECT_EQ(Conf().button, ConferenceButton::kBlinking);
  EXPECT_FALSE(Member(kLocalMemberId));
  EXPECT_TRUE(Member(first));
  EXPECT_EQ(Line(first).hangUps, 0);
  EXPECT_FALSE(Phone().slot(first).onHold) << "the conference's party is not put on hold";

  // The invitee answers: a private call, and the hint to add it.
  Line(second).Connect();
  EXPECT_EQ(Phone().currentLine(), second);
  EXPECT_EQ(view.hints.back(), kAddThisPerson);
  EXPECT_EQ(view.hintTitles.back(), "Invite to conference");
  EXPECT_EQ(view.hintAnchors.back(), HintAnchor::kConferenceButton);

  Phone().StartOrAddToConference();
  EXPECT_TRUE(Conf().mixing);
  EXPECT_EQ(Conf().button, ConferenceButton::kLit);
  EXPECT_EQ(Conf().mixer.MemberCount(), 3u);
  EXPECT_TRUE(Member(second));
  EXPECT_EQ(Phone().currentLine(), kNoLine);
  EXPECT_EQ(view.DialText(), "");
  EXPECT_EQ(Logged("Conference started"), 1) << "the same conference";
}

// Answering a call, selecting a conference line and Hold all take the local
// user out; the remaining members go on hearing each other; the Conference
// button brings the local user back.
TEST_F(ConferenceTest, LocalUserLeavesAndRejoinsWhileTheOthersStayMixed) {
  ThreeWay();
  // An incoming call rings silently while the conference is mixing.
  Line(2).Incoming("300", "Carol");
  Line(2).Ring(1);
  EXPECT_EQ(tones.Count("Ringing@ring"), 0);
  Phone().Answer(2);
  EXPECT_FALSE(Conf().mixing);
  EXPECT_EQ(Conf().button, ConferenceButton::kBlinking);
  EXPECT_TRUE(Member(0) && Member(1));
  EXPECT_FALSE(Member(kLocalMemberId));
  Line(2).Connect();
  EXPECT_EQ(Phone().currentLine(), 2);
  // Back with the Conference button: the answered call joins too.
  Phone().StartOrAddToConference();
  EXPECT_EQ(Conf().mixer.MemberCount(), 4u);

  // A conference line's button: a private call with that party.
  Phone().LineButton(1);
  EXPECT_EQ(Phone().currentLine(), 1);
  EXPECT_FALSE(Member(1));
  EXPECT_FALSE(Phone().slot(1).inConference);
  EXPECT_FALSE(Member(kLocalMemberId));
  EXPECT_TRUE(Member(0) && Member(2));
  Phone().StartOrAddToConference();
  EXPECT_EQ(Conf().mixer.MemberCount(), 4u);

  // Hold with no call of its own: the local user steps out, the button
  // stays as it was.
  EXPECT_TRUE(Phone().Hold());
  EXPECT_FALSE(Conf().mixing);
  EXPECT_EQ(Conf().button, ConferenceButton::kLit);
  EXPECT_FALSE(Member(kLocalMemberId));
  EXPECT_FALSE(microphone.capturing);
  EXPECT_FALSE(speaker.playing);
  EXPECT_EQ(Conf().mixer.MemberCount(), 3u);
  for (int i : {0, 1, 2}) EXPECT_FALSE(Phone().slot(i).onHold);
  Phone().StartOrAddToConference();
  EXPECT_TRUE(Conf().mixing);
  EXPECT_TRUE(Member(kLocalMemberId));
}

// ------------------------------------------------------------- the ends

TEST_F(ConferenceTest, HangUpWithoutACallOfItsOwnEndsItAndHangsUpItsLines) {
  ThreeWay();
  tones.played.clear();
  EXPECT_TRUE(Phone().HangUp());
  EXPECT_FALSE(Conf().setUp);
  EXPECT_FALSE(Conf().mixing);
  EXPECT_EQ(Conf().button, ConferenceButton::kPlain);
  EXPECT_EQ(Conf().mixer.MemberCount(), 0u);
  EXPECT_FALSE(Conf().mixer.IsRunning());
  EXPECT_EQ(Line(0).hangUps, 1);
  EXPECT_EQ(Line(1).hangUps, 1);
  EXPECT_FALSE(speaker.playing);
  EXPECT_FALSE(microphone.capturing);
  Line(0).End();
  Line(1).End();
  EXPECT_FALSE(Phone().slot(0).inConference);
  EXPECT_FALSE(Phone().HangUp()) << "nothing left to end";
}

TEST_F(ConferenceTest, LastRemoteMemberLeavingEndsItWithTheBusyTone) {
  ThreeWay();
  tones.played.clear();
  // One party hangs up: the other two go on.
  Line(0).End();
  EXPECT_TRUE(Conf().mixing);
  EXPECT_EQ(Conf().mixer.MemberCount(), 2u);
  EXPECT_FALSE(Member(0));
  EXPECT_EQ(tones.Count("Busy"), 0);
  // The second one too: the conference is over.
  Line(1).End();
  EXPECT_FALSE(Conf().setUp);
  EXPECT_FALSE(Conf().mixing);
  EXPECT_EQ(Conf().button, ConferenceButton::kPlain);
  EXPECT_EQ(Conf().mixer.MemberCount(), 0u);
  EXPECT_EQ(tones.Count("Busy"), 1);
  EXPECT_FALSE(speaker.playing);
  EXPECT_FALSE(microphone.capturing);
}

// Only the end of a conference line can end the conference: a caller who
// gives up ringing on another line leaves a two-way conference alone.
TEST_F(ConferenceTest, UnrelatedCallEndingLeavesATwoWayConference) {
  ConnectedCall("200");
  Phone().StartOrAddToConference();
  ASSERT_EQ(Conf().mixer.MemberCount(), 2u);
  Line(3).Incoming("300", "Carol");
  Line(3).Ring(1);
  Line(3).End();
  EXPECT_TRUE(Conf().mixing);
  EXPECT_EQ(Conf().mixer.MemberCount(), 2u);
  EXPECT_EQ(Line(0).hangUps, 0);
}

// While paused the members hear each other; when the last of them hangs up
// there is no conference left, and the button goes back to plain.
TEST_F(ConferenceTest, PausedConferenceWhoseLinesAllEndIsOver) {
  ThreeWay();
  view.SetDialText("202");
  Phone().Dial(true);  // pauses
  const int third = Phone().currentLine();
  ASSERT_EQ(Conf().button, ConferenceButton::kBlinking);
  Line(0).End();
  EXPECT_TRUE(Conf().setUp);
  EXPECT_EQ(Conf().mixer.MemberCount(), 1u);
  Line(1).End();
  EXPECT_FALSE(Conf().setUp);
  EXPECT_EQ(Conf().button, ConferenceButton::kPlain);
  EXPECT_FALSE(Conf().mixer.IsRunning());
  EXPECT_EQ(Phone().currentLine(), third) << "the private call goes on";
  EXPECT_EQ(Line(third).hangUps, 0);
}

// Putting a conference line on hold (it was made a private call first)
// takes it out of the conference; a shut-down while paused lets go of the
// mixer before the Lines go.
TEST_F(ConferenceTest, HoldOfAPrivateCallWithAMemberAndShutDownWhilePaused) {
  ThreeWay();
  Phone().LineButton(0);
  ASSERT_EQ(Phone().currentLine(), 0);
  EXPECT_TRUE(Phone().Hold());
  EXPECT_TRUE(Phone().slot(0).onHold);
  EXPECT_FALSE(Phone().slot(0).inConference);
  EXPECT_TRUE(Member(1));
  EXPECT_TRUE(Conf().mixer.IsRunning());
  controller.reset();
  EXPECT_EQ(factory.journal.back(), "line gone");
}

}  // namespace
}  // namespace telvano
