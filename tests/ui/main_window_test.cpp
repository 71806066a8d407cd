// The main window driven through its controls, keys and menus, with the
// phone controller over scripted lines.
#include "ui/window/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolBar>

#include "foundation/headless_gui_loop.h"
#include "foundation/registry_item_list.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "phone/phone_fakes.h"
#include "qt_test_app.h"
#include "support/test_env.h"
#include "ui/controls/buttons.h"
#include "ui/controls/level_slider.h"
#include "ui/controls/status_list.h"
#include "ui/window/hint_bubble.h"
#include "ui/window/line_status_panel.h"

namespace telvano {
namespace {

using namespace window_id;
using test::FakeLine;

// Input goes in through real clicks, keys and menu actions or through scripted lines, and the
// results are read from the window's images and tips, the lines' records and the settings store.
// Window() creates the window and controller together on first use, and most helpers go through
// it, so settings and options meant for start-up must be written earlier. Time stands still unless
// a test moves the manual clock. Advance() moves it and then runs the timers that have come due,
// which makes flashing, hints and messages testable to the millisecond without waiting.
class MainWindowTest : public ::testing::Test {
 protected:
  // A fixed wall time, so that durations and times of calls start from a known second.
  MainWindowTest() { clock.SetWallSeconds(1700000000); }
  ~MainWindowTest() override {
    // Breaks the link between window and controller while both are alive; the controller then goes
    // first because it was built on the window.
    if (window) window->AttachController(nullptr);
    controller.reset();
    window.reset();
  }

  MainWindow& Window() {
    if (!window) {
      // A test may bring its own prompt. Otherwise exitAnswer is read when the question is asked,
      // so it can be changed between two exits.
      if (!options.confirmExit) options.confirmExit = [this] { return exitAnswer; };
      options.opener = [this](const std::string& link) {
        opened.push_back(link);
        return true;
      };
      // Without a choice by the test there is no tray; a test that wants one sets this to true
      // before the window is built.
      if (!options.trayAvailable) options.trayAvailable = false;
      window = std::make_unique<MainWindow>(Env(), log, options);
      controller = std::make_unique<PhoneController>(Env(), *window, factory,
                                                     LocalAudio{speaker, microphone, tones}, doNotDisturb);
      // The two are built in turn and joined here, before Show(), so the window first appears with
      // its controller in place.
      window->AttachController(controller.get());
      window->SetCloseHandler([this] { ++closes; });
      window->Show();
    }
    return *window;
  }
  PhoneEnvironment Env() { return PhoneEnvironment{clock, gui, settings, log}; }
  // Goes through Window() because the controller does not exist until then.
  PhoneController& Phone() {
    Window();
    return *controller;
  }
  FakeLine& Line(int i) {
    Window();
    return *factory.lines[i];
  }
  QWidget* W() { return Window().widget(); }
  template <class T = SkinnedButton>
  T* Control(int id) {
    return Window().Item<T>(id);
  }
  QComboBox* DialBox() { return Control<QComboBox>(kDialBox); }
  void Click(int id) { QTest::mouseClick(Control(id), Qt::LeftButton); }
  // The clock moves in one jump before the timers run, so a test that wants to see each flash has
  // to advance in steps.
  void Advance(int64_t ms) {
    clock.Advance(ms);
    gui.RunPending();
  }
  LineStatusPanel* Panel() { return dynamic_cast<LineStatusPanel*>(Window().Item(kLineStatus)); }
  QString Tip(int id) { return Window().Item(id)->toolTip(); }
  // Dials `number` and connects the call; returns its line.
  int ConnectedCall(const std::string& number) {
    Phone().DialNumber(number);
    // The controller chooses the line, so its index is asked for after dialling; a free line is
    // needed.
    int index = Phone().currentLine();
    Line(index).Connect();
    return index;
  }

  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  ManualClock clock;
  HeadlessGuiLoop gui{clock};
  ActivityLog log{clock, home / "Logs"};
  test::FakeLineFactory factory;
  test::FakeSpeaker speaker;
  test::FakeMicrophone microphone;
  test::FakeTones tones;
  std::atomic<bool> doNotDisturb{false};
  MainWindowOptions options;
  // What the exit question returns: 2 leaves the window as it is, 0 hides it and 1 closes the
  // phone.
  int exitAnswer = 2;
  int closes = 0;
  std::vector<std::string> opened;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<PhoneController> controller;
};

// ------------------------------------------------------------- dialling

TEST_F(MainWindowTest, KeypadTypesIntoTheDialBoxAndEnterThereDials) {
  Window();
  EXPECT_EQ(Window().ButtonImage(kDial), kImageDialIdle);
  EXPECT_EQ(Tip(kHangup), "Clear or Hangup call");
  // Key ids follow the pad's layout: the digit 1 has offset 0, the digit 0 has offset 10 and # has
  // offset 11.
  for (int id : {kFirstKey + 0, kFirstKey + 10, kFirstKey + 10, kFirstKey + 11}) Click(id);  // 1 0 0 #
  EXPECT_EQ(Window().DialText(), "100#");
  EXPECT_EQ(Window().ButtonImage(kDial), kImageDial);
  EXPECT_EQ(Window().ButtonImage(kHangup), kImageClearDialText);
  EXPECT_EQ(Tip(kHangup), "Clear the dial text");
  EXPECT_TRUE(Window().Action(1001)->isEnabled());

  // Esc without a call clears the dial box.
  QTest::keyClick(DialBox()->lineEdit(), Qt::Key_Escape);
  // With no call to act on, Esc empties the box; during a call the same key sends a tone.
  EXPECT_EQ(Window().DialText(), "");
  EXPECT_TRUE(W()->isVisible()) << "Esc must not close the window";

  QTest::keyClicks(DialBox()->lineEdit(), "200");
  QTest::keyClick(DialBox()->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(Line(0).dialled, std::vector<std::string>{"200"});
  EXPECT_EQ(Phone().currentLine(), 0);
  // The leading space belongs to the status bar's text.
  EXPECT_EQ(Window().StatusBarText(), " 200");
  EXPECT_EQ(Window().ButtonImage(kFirstLine), kImageLineLampOn);
  EXPECT_EQ(Tip(kHangup), "Hangup call");
  EXPECT_FALSE(DialBox()->isEnabled()) << "the dial box is off during a call";
  EXPECT_TRUE(Window().Action(1007)->isEnabled());
}

TEST_F(MainWindowTest, DuringACallKeysPressKeypadKeysAsTones) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* tone;
  };
  // Letters stand for the digit they share a key with on a telephone pad: K gives 5, S gives 7, Z
  // gives 9 and D gives 3. Enter and Esc serve as # and *, and so does the numeric keypad's period
  // for *.
  const Case cases[] = {
      {Qt::Key_5, Qt::NoModifier, "5"},         {Qt::Key_K, Qt::NoModifier, "5"},
      {Qt::Key_S, Qt::ShiftModifier, "7"},      {Qt::Key_Z, Qt::NoModifier, "9"},
      {Qt::Key_D, Qt::NoModifier, "3"},         {Qt::Key_Return, Qt::NoModifier, "#"},
      {Qt::Key_Escape, Qt::NoModifier, "*"},    {Qt::Key_NumberSign, Qt::ShiftModifier, "#"},
      {Qt::Key_Asterisk, Qt::ShiftModifier, "*"}, {Qt::Key_7, Qt::KeypadModifier, "7"},
      {Qt::Key_Asterisk, Qt::KeypadModifier, "*"}, {Qt::Key_Period, Qt::KeypadModifier, "*"},
  };
  const int line = ConnectedCall("300");
  for (const Case& c : cases) {
    // Cleared for each row, so that the comparison sees a single key's tone and also catches a key
    // that sends two.
    Line(line).digits.clear();
    QTest::keyClick(W(), c.key, c.modifiers);
    EXPECT_EQ(Line(line).digits, c.tone) << "key " << c.key;
  }
  EXPECT_EQ(Window().DialText(), "300") << "tones leave the dial box alone";
  EXPECT_EQ(Phone().currentLine(), line) << "Enter and Esc do not end the call";

  // The keypad's own keys send tones too.
  Line(line).digits.clear();
  Click(kFirstKey + 1);
  EXPECT_EQ(Line(line).digits, "2");
}

TEST_F(MainWindowTest, HangupTipFollowsTheCallThenTheRingingLine) {
  Line(0).SetBusy();  // line 1 carries someone else's call
  Phone().DialNumber("200");
  ASSERT_EQ(Phone().currentLine(), 1);
  Line(1).Connect();
  Line(3).Incoming("400", "Dora");
  Line(3).Ring(1);
  EXPECT_EQ(Tip(kHangup), "Hangup call");
  EXPECT_EQ(Window().ButtonImage(kHangup), kImageHangUp);
  EXPECT_EQ(Window().ButtonImage(kDial), kImageDialIdle) << "no answering while a call is current";

  // The current call takes the first press and the ringing line is left alone; once no call is
  // current, the same button turns to the ring.
  Click(kHangup);
  EXPECT_EQ(Line(1).hangUps, 1);
  EXPECT_EQ(Tip(kHangup), "Reject incoming call");
  EXPECT_EQ(Window().ButtonImage(kHangup), kImageHangUp);
  EXPECT_EQ(Window().ButtonImage(kDial), kImageDial);
  EXPECT_EQ(Tip(kDial), "Answer Call");
  EXPECT_TRUE(Window().Action(1005)->isEnabled());

  Click(kHangup);
  EXPECT_EQ(Line(3).hangUps, 1) << "the second press rejects the ring";
}

TEST_F(MainWindowTest, RingingFlashesTheLineShowsTheCallerAndAnswersFromTheDialButton) {
  Line(2).Incoming("300", "Bob");
  Line(2).Ring(1);
  EXPECT_EQ(Window().lastBalloon(), "Bob\r\n300");
  EXPECT_EQ(Window().StatusBarText(), " Bob <300>");
  EXPECT_TRUE(Window().hint().isOpen());
  EXPECT_EQ(Window().hint().anchor(), Window().Item(kFirstLine + 2));
  EXPECT_EQ(Panel()->first(), "300");
  EXPECT_EQ(Panel()->left(), "Line 3");
  test::SaveShot(*W(), "main_window_ringing");

  // Ringing: on for a second, off for a second (the timer steps 500 ms).
  std::vector<WindowImageId> images;
  // Each image is read before the clock moves, at 0, 500, 1000, 1500 and 2000 ms, which gives on,
  // on, off, off, on.
  for (int i = 0; i < 5; ++i) {
    images.push_back(Window().ButtonImage(kFirstLine + 2));
    Advance(500);
  }
  EXPECT_EQ(images, (std::vector<WindowImageId>{kImageLineLampOn, kImageLineLampOn, kImageLineLampOff, kImageLineLampOff, kImageLineLampOn}));

  Click(kDial);  // empty dial box: answers
  EXPECT_EQ(Line(2).answers, 1);
  Line(2).Connect();
  EXPECT_EQ(Window().ButtonImage(kFirstLine + 2), kImageLineLampOn);

  // Hold flashes twice as fast; the timer stops with the flashing.
  Click(kHold);
  EXPECT_EQ(Phone().lineMark(2), kMarkOnHold);
  images.clear();
  // Here the image is read after each step. The checks ask just for a change every 500 ms and
  // leave open which phase holding begins with.
  for (int i = 0; i < 4; ++i) {
    Advance(500);
    images.push_back(Window().ButtonImage(kFirstLine + 2));
  }
  EXPECT_NE(images[0], images[1]);
  EXPECT_NE(images[1], images[2]);
  Click(kHold);  // takes it back
  EXPECT_EQ(Phone().lineMark(2), kMarkInCall);
  // One more tick lets the timer find that no line is flashing any more and stop itself.
  Advance(500);
  EXPECT_FALSE(gui.IsTimerArmed(kFlashTimer));
}

TEST_F(MainWindowTest, LineStatusPanelShowsDateTimeThenTheCallTimer) {
  clock.SetWallSeconds(1700000000);
  Window();
  // The expected text is formatted from the clock's local time, so the test holds in any time
  // zone.
  const LocalTime t = clock.LocalNow();
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%.4d-%.2d-%.2d", t.year, t.month, t.day);
  std::snprintf(time, sizeof time, "%.2d:%.2d:%.2d", t.hour, t.minute, t.second);
  auto* panel = Panel();
  EXPECT_EQ(panel->first(), "Telvano          SIP: Veltrix");
  EXPECT_EQ(panel->left(), date);
  EXPECT_EQ(panel->right(), time);
  test::SaveShot(*W(), "main_window_idle");

  Phone().DialNumber("555");
  EXPECT_EQ(panel->right(), "0:00:00") << "before the call connects";
  Line(0).number = "555";
  Line(0).Connect();
  // Together with the second advanced next, 3725 s have passed since the call connected: one hour,
  // two minutes and five seconds.
  clock.SetWallSeconds(1700000000 + 3724);
  Advance(1000);  // the line status panel's timer
  EXPECT_EQ(panel->first(), "555");
  EXPECT_EQ(panel->left(), "Line 1");
  EXPECT_EQ(panel->right(), "1:02:05");
  test::SaveShot(*W(), "main_window_in_call");
}

// The Conference button: plain, lit while the local user is in the
// conference, alternating every 500 ms while it is paused; Hangup then
// ends the conference; the status panel shows "Conference"; typing the
// next person's number brings the invitation hint after 3 seconds.
TEST_F(MainWindowTest, ConferenceButtonStatesHangupTipStatusPanelAndInvitationHint) {
  clock.SetWallSeconds(1700000000);
  Window();
  EXPECT_TRUE(Control(kConference)->isEnabled());
  EXPECT_EQ(Window().ButtonImage(kConference), kImageConference);
  // Without a call this opens a hint at the Dial button and starts no conference, so the image
  // stays plain.
  Click(kConference);
  EXPECT_TRUE(Window().hint().isOpen());
  EXPECT_EQ(Window().hint().anchor(), Window().Item(kDial));
  EXPECT_EQ(Window().ButtonImage(kConference), kImageConference) << "no call, no conference";

  Line(0).number = "555";
  ConnectedCall("555");
  // Now there is a call to start from, so the same click begins the conference and moves the hint
  // to the dial box.
  Click(kConference);
  EXPECT_EQ(Window().ButtonImage(kConference), kImageConferenceMixing);
  EXPECT_EQ(Window().hint().title(), "Invite to Conference");
  EXPECT_EQ(Window().hint().anchor(), DialBox());
  EXPECT_EQ(Tip(kHangup), "End the conference");
  EXPECT_EQ(Window().ButtonImage(kHangup), kImageHangUp);
  clock.SetWallSeconds(1700000000 + 65);
  Advance(1000);
  EXPECT_EQ(Panel()->first(), "555");
  EXPECT_EQ(Panel()->left(), "Conference");
  EXPECT_EQ(Panel()->right(), "0:01:06") << "65 s, and the second the timer waited";
  test::SaveShot(*W(), "main_window_conference");

  // Typing the next number: the hint after 3 s of quiet.
  QTest::keyClicks(DialBox()->lineEdit(), "556");
  // The hint from starting the conference may still be up; closing it makes the later check prove
  // that a new one opened.
  Window().CloseHint();
  // 2900 ms is just short of the delay, and the 200 ms that follow pass the 3000 ms mark.
  Advance(2900);
  EXPECT_FALSE(Window().hint().isOpen());
  Advance(200);
  EXPECT_TRUE(Window().hint().isOpen());
  EXPECT_EQ(Window().hint().title(), "Invite to Conference");
  EXPECT_EQ(Window().hint().text(), "Click the \"Dial\" button when you finish entering the number");

  // Dialling it pauses the conference: the button blinks.
  Click(kDial);
  // Read at 0, 500, 1000 and 1500 ms after dialling, starting with the lit look.
  std::vector<WindowImageId> looks;
  for (int i = 0; i < 4; ++i) {
    looks.push_back(Window().ButtonImage(kConference));
    Advance(500);
  }
  EXPECT_EQ(looks, (std::vector<WindowImageId>{kImageConferenceMixing, kImageConference, kImageConferenceMixing,
                                                 kImageConference}));
  Line(1).Connect();
  // With the second call connected, this click brings the local user back into the conference;
  // half a second later the button must still be lit.
  Click(kConference);
  EXPECT_EQ(Window().ButtonImage(kConference), kImageConferenceMixing);
  Advance(500);
  EXPECT_EQ(Window().ButtonImage(kConference), kImageConferenceMixing) << "lit again, not blinking";

  // Hangup ends it.
  Click(kHangup);
  // Both calls of the conference are ended by the one click, each hung up once.
  EXPECT_EQ(Line(0).hangUps, 1);
  EXPECT_EQ(Line(1).hangUps, 1);
  EXPECT_EQ(Window().ButtonImage(kConference), kImageConference);
  EXPECT_NE(Tip(kHangup), "End the conference");
}

// -------------------------------------------------------------- layout

TEST_F(MainWindowTest, StatusListAndToolBarSettingsChangeTheHeight) {
  Window();
  // Taken while both the status list and the tool bar are showing, as the height to subtract from.
  const int full = W()->height();
  EXPECT_EQ(W()->width(), kClientWidth);
  EXPECT_TRUE(Window().Item(kStatusList)->isVisible());
  EXPECT_TRUE(Window().Action(2004)->isChecked());

  Window().Action(2004)->trigger();  // Show Status Window off
  EXPECT_FALSE(settings.ReadUserBool("Settings", "ShowStatus", true));
  EXPECT_EQ(W()->height(), full - kStatusListHeight);
  EXPECT_FALSE(Window().Item(kStatusList)->isVisible());
  EXPECT_FALSE(Window().Action(2004)->isChecked());

  Window().Action(2005)->trigger();  // tool bar off too: the base height
  // clientHeight() leaves out the menu bar, whereas the widget's own height includes it, as the
  // next check spells out.
  EXPECT_EQ(Window().clientHeight(), kBaseClientHeight);
  EXPECT_EQ(W()->height(), Window().menuBar()->height() + kBaseClientHeight);

  // Auto-intercom entries add a row of intercom buttons.
  settings.WriteMachineInt("AutoIntercom\\Details", "MaxID", 3);
  settings.WriteMachineText("AutoIntercom\\Details\\0", "Name", "Front desk");
  settings.WriteMachineText("AutoIntercom\\Details\\2", "Name", "Lab");
  // The window is already up, so it has to be told to lay itself out again from the changed
  // settings.
  Window().Relayout();
  EXPECT_EQ(Window().clientHeight(), kBaseClientHeight + kIntercomRowHeight);
  EXPECT_TRUE(Window().Item(kFirstIntercom + 1)->isVisible());
  EXPECT_FALSE(Window().Item(kFirstIntercom + 2)->isVisible());
  EXPECT_EQ(Control(kFirstIntercom + 1)->text(), "Lab");
  EXPECT_EQ(Tip(kFirstIntercom), "Click and hold the button to intercom \"Front desk\"");
  EXPECT_TRUE(Window().Item(kFirstIntercom)->isEnabled());
}

TEST_F(MainWindowTest, IntercomButtonsSpeakWhileHeldDownAndShowTheHoldDownHint) {
  settings.WriteMachineInt("AutoIntercom\\Details", "MaxID", 1);
  settings.WriteMachineText("AutoIntercom\\Details\\0", "Name", "L");
  settings.WriteMachineText("AutoIntercom\\Details\\0", "Number", "204");
  Window().Relayout();
  auto* button = Control(kFirstIntercom);
  // Pressed without a release, so the checks that follow see the state while the button is held.
  QTest::mousePress(button, Qt::LeftButton);
  EXPECT_EQ(Line(0).dialled, std::vector<std::string>{"204"});
  EXPECT_EQ(Window().DialText(), "204");
  EXPECT_TRUE(microphone.capturing);
  EXPECT_EQ(Window().ButtonImage(kFirstIntercom), kImageIntercomHeld);
  Advance(1500);
  // Puts the wall clock two seconds after the press, so this counts as a held button and the
  // release brings no hint.
  clock.SetWallSeconds(1700000002);
  QTest::mouseRelease(button, Qt::LeftButton);
  EXPECT_FALSE(microphone.capturing);
  EXPECT_EQ(Window().ButtonImage(kFirstIntercom), kImageIntercomReleased);
  EXPECT_FALSE(Window().hint().isOpen());

  // The Intercom button replies on that call; let go at once it shows the hint.
  QTest::mousePress(Control(kIntercom), Qt::LeftButton);
  // Still 1 from the first press: the reply speaks on the existing call and does not dial again.
  EXPECT_EQ(Line(0).dialAttempts, 1);
  EXPECT_TRUE(microphone.capturing);
  EXPECT_EQ(Window().ButtonImage(kIntercom), kImageIntercomHeld);
  // No time has passed since the press, which is why this release, unlike the earlier one, opens
  // the hint.
  QTest::mouseRelease(Control(kIntercom), Qt::LeftButton);
  EXPECT_EQ(Window().ButtonImage(kIntercom), kImageIntercom);
  EXPECT_TRUE(Window().hint().isOpen());
  EXPECT_EQ(Window().hint().anchor(), Window().Item(kIntercom));
}

TEST_F(MainWindowTest, SavedPositionIsPulledOntoTheDesktopAndSavedOnHide) {
  // Beyond the right edge and above the top, so both directions have to be corrected.
  settings.WriteUserInt("MainWindow", "X", 5000);
  settings.WriteUserInt("MainWindow", "Y", -400);
  Window();
  const QRect desk = QGuiApplication::primaryScreen()->availableVirtualGeometry();
  EXPECT_TRUE(desk.contains(W()->pos())) << W()->x() << "," << W()->y();
  // QRect::right() is the last column inside the rectangle, one less than left plus width, hence
  // the + 1.
  EXPECT_LE(W()->x() + W()->width(), desk.right() + 1);
  EXPECT_EQ(W()->y(), desk.top());

  W()->move(20, 30);
  // Hiding is what writes the position, so the move has to come before it.
  Window().Hide();
  EXPECT_FALSE(W()->isVisible());
  EXPECT_EQ(settings.ReadUserInt("MainWindow", "X", 0), 20);
  EXPECT_EQ(settings.ReadUserInt("MainWindow", "Y", 0), 30);
}

TEST_F(MainWindowTest, LineButtonCaptionsNameTheLinesAccount) {
  settings.WriteUserText("DefaultLine", "DisplayName", "Alice");
  settings.WriteUserBool("Line3", "UseDefault", false);
  settings.WriteUserBool("Line5", "UseDefault", false);
  settings.WriteUserText("Line5", "DisplayName", "Support");
  Window();
  EXPECT_EQ(Tip(kFirstLine + 0), "Line 1 - [Alice]");
  EXPECT_EQ(Tip(kFirstLine + 2), "Line 3");
  EXPECT_EQ(Tip(kFirstLine + 4), "Line 5 - [Support]");
  EXPECT_EQ(Control(kFirstLine + 4)->text(), "5");

  // Its menu remembers the line for the line settings.
  Window().OpenLineMenu(4);
  // The line is kept by its index from 0, so the fifth line is stored as 4; -1 would mean that
  // nothing was written.
  EXPECT_EQ(settings.ReadUserInt("Settings", "LineConfigure", -1), 4);
  Window().lineMenu()->close();
}

TEST_F(MainWindowTest, SettingsAndConfigureLineOpenTheOptionsAndOkRestartsTheLines) {
  std::vector<int> startPages;
  // Plays the user's choice in the options: false cancels, true stores two values and accepts.
  bool pressOk = false;
  // Assigned before the first Window() call, as the window receives its options when it is built.
  options.showOptions = [&](const OptionsContext& context, QWidget* owner, int startPage) {
    EXPECT_EQ(owner, W());
    startPages.push_back(startPage);
    if (pressOk) {
      context.settings.Write(setting::kDisplayName, "Alice");
      context.settings.Write(setting::kPlayVolume, 6);
    }
    return pressOk;
  };
  int restarts = 0;
  Window().SetRestartHandler([&] { ++restarts; });
  std::vector<std::pair<bool, int>> volumes;  // what the devices were given
  Window().SetVolumeHandler([&](bool microphone, int db) { volumes.emplace_back(microphone, db); });
  auto* settingsButton = W()->findChild<QToolBar*>("toolBar")->findChild<QAction*>(ControlName(1011));
  ASSERT_TRUE(settingsButton);
  EXPECT_TRUE(settingsButton->isEnabled());
  settingsButton->trigger();  // Cancel: nothing restarts
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(Tip(kFirstLine), "Line 1");

  pressOk = true;
  // Opening the menu remembers which line was meant; Action 1030 then opens the options at the
  // Lines page.
  Window().OpenLineMenu(2);
  Window().lineMenu()->close();
  Window().Action(1030)->trigger();
  // One entry from the cancelled opening and one from the accepted, so both start pages are
  // checked together.
  EXPECT_EQ(startPages, (std::vector<int>{kOptionsStartGeneral, kOptionsStartLines}));
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(Tip(kFirstLine), "Line 1 - [Alice]");
  EXPECT_EQ(Control<LevelSlider>(kSpeakerSlider)->value(), 6);
  // The devices take the stored volumes at once.
  EXPECT_EQ(volumes, (std::vector<std::pair<bool, int>>{{false, 6}, {true, 0}}));
}

// The Tools menu's wizards: enabled while the phone has them; after the
// audio wizard the sliders show the volumes it stored. The options' Audio
// and Network pages get the audio test and the networking set-up.
TEST_F(MainWindowTest, WizardMenuItemsRunTheirWizards) {
  std::vector<QWidget*> tests;
  options.showOptions = [&](const OptionsContext& context, QWidget*, int) {
    // Gives up when the context has no wizards to run, and the size check on tests would then
    // fail.
    if (!context.runAudioWizard || !context.runNetworkWizard) return false;
    QWidget sheet;
    context.runAudioWizard(&sheet);
    context.runNetworkWizard(&sheet);
    // The sheet is gone when this function returns; its address is kept for comparison and is not
    // used to reach it.
    tests.push_back(&sheet);
    return false;
  };
  EXPECT_FALSE(Window().Action(1012)->isEnabled());
  EXPECT_FALSE(Window().Action(1013)->isEnabled());
  int audio = 0, networking = 0;
  // The handlers are, in order, the audio wizard, the networking wizard and the audio test for the
  // options sheet. The first stores volumes, so the sliders can be seen to follow them.
  Window().SetWizardHandlers(
      [&](QWidget* owner) {
        EXPECT_EQ(owner, W());
        ++audio;
        settings.Write(setting::kPlayVolume, -5);
        settings.Write(setting::kRecordVolume, 4);
      },
      [&](QWidget*) { ++networking; }, [&](QWidget* owner) { tests.push_back(owner); });
  ASSERT_TRUE(Window().Action(1012)->isEnabled());
  ASSERT_TRUE(Window().Action(1013)->isEnabled());
  Window().Action(1012)->trigger();
  Window().Action(1013)->trigger();
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(networking, 1);
  EXPECT_EQ(Control<LevelSlider>(kSpeakerSlider)->value(), -5);
  EXPECT_EQ(Control<LevelSlider>(kMicrophoneSlider)->value(), 4);
  Window().OpenOptions(kOptionsStartGeneral);
  // One entry comes from the audio test handler and one from the options function, and both must
  // be the same sheet.
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0], tests[1]) << "over the sheet";
  // Once from the menu and once from the options sheet.
  EXPECT_EQ(networking, 2);
  Window().SetWizardHandlers(nullptr, nullptr);
  EXPECT_FALSE(Window().Action(1012)->isEnabled());
}

// ------------------------------------------------------ buttons, menus

TEST_F(MainWindowTest, DoNotDisturbTogglesFromTheButtonAndTheAccelerators) {
  Window();
  EXPECT_EQ(Window().ButtonImage(kDoNotDisturb), kImageDoNotDisturbOff);
  Click(kDoNotDisturb);
  // The flag given to the controller has to change together with the stored setting, the image and
  // the menu's tick mark.
  EXPECT_TRUE(doNotDisturb.load());
  EXPECT_TRUE(settings.ReadUserBool("Settings", "DoNotDisturb", false));
  EXPECT_EQ(Window().ButtonImage(kDoNotDisturb), kImageDoNotDisturbOn);
  EXPECT_TRUE(Control(kDoNotDisturb)->isChecked());
  EXPECT_TRUE(Window().Action(1008)->isChecked());
  Click(kDoNotDisturb);
  EXPECT_FALSE(doNotDisturb.load());
  EXPECT_FALSE(Control(kDoNotDisturb)->isChecked()) << "the button follows the state, not its own toggling";

  // The two accelerators are not toggles of each other: Ctrl+N turns it on and Ctrl+O turns it
  // off.
  QTest::keyClick(W(), Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(doNotDisturb.load());
  QTest::keyClick(W(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_FALSE(doNotDisturb.load());
  bool warned = false;
  // All entries are searched, since turning it off again may have added newer ones after the
  // warning.
  for (const auto& e : log.StatusEntries())
    warned |= e.text == "DO NOT DISTURB turned on. You will not receive incoming calls." && e.level == kLogWarning;
  EXPECT_TRUE(warned);
}

TEST_F(MainWindowTest, VolumeSlidersStoreTheirValueAndApplyIt) {
  std::vector<std::pair<bool, int>> applied;
  Window().SetVolumeHandler([&](bool microphone, int db) { applied.emplace_back(microphone, db); });
  auto* speakerSlider = Control<LevelSlider>(kSpeakerSlider);
  // The slider starts at 0, so one step up gives 1, and one step down on the microphone gives -1.
  QTest::keyClick(speakerSlider, Qt::Key_Plus, Qt::KeypadModifier);
  QTest::keyClick(Control<LevelSlider>(kMicrophoneSlider), Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(settings.ReadUserInt("Settings", "PlayVolume", 0), 1);
  // The value is found in the user's settings and in the machine's, so the slider writes to both.
  EXPECT_EQ(settings.ReadMachineInt("Settings", "PlayVolume", 0), 1);
  EXPECT_EQ(settings.ReadInt("Settings", "RecordVolume", 0), -1);
  EXPECT_EQ(applied, (std::vector<std::pair<bool, int>>{{false, 1}, {true, -1}}));
  EXPECT_EQ(Tip(kSpeakerSlider), "Speaker Volume Control");

  // The next call's speaker gets the stored volume.
  ConnectedCall("100");
  // The stored value also reaches a speaker opened later, not just the handler called while the
  // slider moved.
  EXPECT_EQ(speaker.lastVolume, 1);
}

TEST_F(MainWindowTest, StatusBarMessageStaysThirteenSecondsThenInformationLinesCycle) {
  Window();
  Phone().Dial(false);  // nothing typed: nothing happens
  // With these six lines busy, the next dialling fails and leaves its message in the status bar.
  for (int i = 0; i < 6; ++i) Line(i).SetBusy();
  Phone().DialNumber("100");
  EXPECT_EQ(Window().StatusBarText(), "No free lines to make call.");
  // One millisecond before the 13 seconds are over; the single millisecond below then lets the
  // information lines return.
  Advance(12999);
  EXPECT_EQ(Window().StatusBarText(), "No free lines to make call.");
  Advance(1);
  const QString first = Window().StatusBarText();
  EXPECT_NE(first, "No free lines to make call.");
  Advance(8000);
  EXPECT_NE(Window().StatusBarText(), first);
}

TEST_F(MainWindowTest, DropDownListsRecentCallsNewestFirstAndRedialDialsTheNewest) {
  Window();
  Phone().DialNumber("100");
  Line(0).End();
  // A later time than the first call's, which makes Bob's call the newer one.
  clock.SetWallSeconds(1700000100);
  Line(1).Incoming("300", "Bob");
  Line(1).Ring(1);
  Line(1).End();  // missed
  // rfind() from position 0 tests for a prefix, since the rest is a time of day that depends on
  // the time zone.
  EXPECT_EQ(Window().lastBalloon().rfind("You have 1 missed call(s).\r\nBob <300> at ", 0), 0u);

  DialBox()->showPopup();
  ASSERT_EQ(DialBox()->count(), 2);
  EXPECT_EQ(DialBox()->itemText(0), " Bob <300>");
  EXPECT_EQ(DialBox()->itemText(1), "100");
  DialBox()->hidePopup();
  EXPECT_EQ(Window().DialText(), "") << "refilling keeps the typed text";

  // Typing completes from the list.
  Click(kFirstKey + 0);
  // The box held just the 1; the rest comes from the recent call and is selected, so the next key
  // typed would replace it.
  EXPECT_EQ(Window().DialText(), "100");
  EXPECT_EQ(DialBox()->lineEdit()->selectedText(), "00");
  // Empties the box, so that the redial below takes its number from the list.
  QTest::keyClick(W(), Qt::Key_Escape);

  QTest::keyClick(W(), Qt::Key_E, Qt::ControlModifier);  // ReDial
  EXPECT_EQ(Line(0).dialled.back(), "300") << "the entry's number between < and >";

  // Showing the window starts the missed-call count again.
  Window().Show();
  EXPECT_EQ(Phone().missedCalls().count(), 0);
}

TEST_F(MainWindowTest, CloseBoxMinimisesWithoutATrayAndHidesWithOne) {
  Window();
  // The close box goes to the window's close event, so it can minimise or hide without the close
  // handler being called.
  W()->close();
  EXPECT_TRUE(W()->isVisible());
  EXPECT_TRUE(W()->isMinimized());
  EXPECT_EQ(closes, 0);
  // The same order as in the destructor: detach, then the controller, then the window. The next
  // Window() call builds both again.
  window->AttachController(nullptr);
  controller.reset();
  window.reset();

  // Has to be set before the rebuild, where the window receives its options.
  options.trayAvailable = true;
  Window();
  ASSERT_NE(Window().trayIcon(), nullptr);
  EXPECT_EQ(Window().trayIcon()->toolTip(), "Telvano");
  W()->close();
  EXPECT_FALSE(W()->isVisible());
  EXPECT_EQ(closes, 0);
  // The phone keeps taking calls: the ring shows in a balloon.
  Line(0).Incoming("300", "Bob");
  Line(0).Ring(1);
  EXPECT_EQ(Window().lastBalloon(), "Bob\r\n300");
  EXPECT_FALSE(Window().hint().isVisible()) << "no hint while the window is hidden";
  // The tray menu's first item opens the window again.
  QAction* open = Window().trayMenu()->actions().front();
  EXPECT_EQ(open->text(), "&Open Telvano");
  open->trigger();
  EXPECT_TRUE(W()->isVisible());
  // The line is still ringing at this point, which is what enables the entry.
  EXPECT_TRUE(Window().trayMenu()->actions()[3]->isEnabled()) << "Answer Call while a line rings";
}

TEST_F(MainWindowTest, ExitTurnOffAsksAndClosesOnlyOnNo) {
  Window();
  QAction* exit = Window().Action(1020);
  exitAnswer = 2;
  exit->trigger();
  EXPECT_TRUE(W()->isVisible());
  EXPECT_EQ(closes, 0);
  exitAnswer = 0;
  exit->trigger();
  EXPECT_FALSE(W()->isVisible());
  EXPECT_EQ(closes, 0);
  // The previous answer hid the window, so it is shown again before the last case.
  Window().Show();
  exitAnswer = 1;
  exit->trigger();
  EXPECT_EQ(closes, 1);

  // "-exit" from the command line closes too.
  Phone().commands().ClosePhone();
  // One close from the answer 1 above and one from this command.
  EXPECT_EQ(closes, 2);
}

TEST_F(MainWindowTest, UnbuiltFeaturesAreDisabledAndTheRestOpenWhatTheyName) {
  Window();
  for (int id : {1012, 1013, 1015, 1016, 1017, 2001, 980})
    EXPECT_FALSE(Window().Action(id)->isEnabled()) << id;
  // Points the recordings at the temporary home, where the folder does not exist yet.
  settings.Write(setting::kRecorderFolder, home / "Calls");
  Window().Action(2002)->trigger();
  Window().Action(6098)->trigger();
  Window().Action(1014)->trigger();  // "Invite friend...": the sign-up page the friend is sent to
  Window().Action(2003)->trigger();
  // Four triggers, four openings in the same order, so each index below belongs to one action.
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0], log.folder());
  // The ending is 23 characters long; comparing just that leaves the host in front of it open.
  EXPECT_EQ(opened[1].substr(opened[1].size() - 23), "/r/veltrix_support.html");
  EXPECT_EQ(opened[2].substr(opened[2].size() - 22), "/r/veltrix_signup.html");
  EXPECT_EQ(opened[3], home / "Calls");  // the recordings folder, made for the file browser
  EXPECT_TRUE(std::filesystem::is_directory(home / "Calls"));
  // The maker's web host is a setting an organisation may point elsewhere.
  settings.Write(setting::kMakerWebHost, "intranet.example:8080");
  Window().Action(6098)->trigger();
  EXPECT_EQ(opened.back(), "https://intranet.example:8080/r/veltrix_support.html");
  EXPECT_EQ(Tip(kHold), "Put the call on hold");
  EXPECT_EQ(Tip(kDialBox), "Type the dial number here");
  EXPECT_EQ(W()->windowTitle(), "Telvano");
}

TEST_F(MainWindowTest, RecordButtonShowsPressedWhileTheCurrentLineRecords) {
  settings.Write(setting::kRecorderFolder, home / "Calls");
  // The button must not stay pressed from its own toggling when there was nothing to record.
  Click(kRecord);  // no current line: nothing
  EXPECT_EQ(Window().ButtonImage(kRecord), kImageRecord);
  EXPECT_FALSE(Control(kRecord)->isChecked());
  const int line = ConnectedCall("200");
  Click(kRecord);
  // The recorder belongs to the line's slot, so the button's look is compared with what that line
  // is really doing.
  EXPECT_TRUE(Phone().slot(line).recorder->active());
  EXPECT_EQ(Window().ButtonImage(kRecord), kImageRecording);
  EXPECT_TRUE(Control(kRecord)->isChecked());
  Click(kRecord);
  EXPECT_FALSE(Phone().slot(line).recorder->active());
  EXPECT_EQ(Window().ButtonImage(kRecord), kImageRecord);
  EXPECT_FALSE(Control(kRecord)->isChecked());
}

TEST_F(MainWindowTest, TransferButtonHoldsThenJoinsAndItsMenuOffersTheQuickTransferList) {
  RegistryItemList list(settings, "QuickTransfer");
  // The second entry has no name, so the menu shows its bare number instead of the form with < and
  // >.
  for (const auto& [name, number] : {std::pair<const char*, const char*>{"Reception", "100"}, {"", "200"}}) {
    const std::string key = list.ItemKey(list.Allocate());
    settings.WriteMachineText(key, "Number", number);
    settings.WriteMachineText(key, "Name", name);
  }
  SkinnedButton* transfer = Control(kTransfer);
  EXPECT_TRUE(transfer->isEnabled());
  EXPECT_EQ(Tip(kTransfer), "Transfer call");
  auto openMenu = [&] {
    // Four pixels from the right edge is the part that opens the menu; the clicks in the middle
    // further down transfer the call instead.
    QTest::mousePress(transfer, Qt::LeftButton, {}, QPoint(transfer->width() - 4, transfer->height() / 2));
    QMenu* menu = Window().transferMenu();
    EXPECT_NE(menu, nullptr);
    // Hidden at once, as its actions can be read and triggered without being on screen.
    if (menu) menu->hide();
    return menu;
  };
  // Writes the menu as plain text, with "-" for a separator and " (off)" after a disabled entry,
  // so that order and state are compared in one go.
  auto texts = [](QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) out.push_back((a->isSeparator() ? "-" : a->text().toStdString()) + (a->isEnabled() ? "" : " (off)"));
    return out;
  };
  // Without a call only the list's management is offered.
  EXPECT_EQ(texts(openMenu()),
            (std::vector<std::string>{"Reception <100> (off)", "200 (off)", "-", "Manage Quick Transfer List..."}));

  const int held = ConnectedCall("300");
  // The first click puts the call on hold and remembers it as the one to transfer, which leaves
  // room for a second call.
  Click(kTransfer);
  EXPECT_EQ(Phone().transferLine(), held);
  EXPECT_TRUE(transfer->isChecked()) << "pressed while the transfer is set up";
  EXPECT_TRUE(Line(held).holdRequested());
  const int consultation = ConnectedCall("400");
  // With the second call connected, this click joins the two lines and lets the button up.
  Click(kTransfer);
  EXPECT_EQ(Line(consultation).joinedWith, &Line(held));
  EXPECT_FALSE(transfer->isChecked());

  // A quick-transfer entry starts the transfer and dials its number.
  Line(consultation).End();
  Line(held).End();
  const int next = ConnectedCall("500");
  QMenu* menu = openMenu();
  // The reverse of the menu without a call: the entries can be chosen and managing the list is
  // off.
  EXPECT_EQ(texts(menu),
            (std::vector<std::string>{"Reception <100>", "200", "-", "Manage Quick Transfer List... (off)"}));
  menu->actions()[0]->trigger();
  EXPECT_EQ(Phone().transferLine(), next);
  // An ASSERT, because the current line is used as an index next.
  ASSERT_NE(Phone().currentLine(), kNoLine);
  EXPECT_EQ(Line(Phone().currentLine()).dialled.back(), "100");
}

TEST_F(MainWindowTest, StatusListShowsTheActivityLog) {
  Window();
  log.Log("Registered line 1", kLogNormal);
  // Lets the list take in the new log entry before it is painted.
  QApplication::processEvents();
  auto* list = dynamic_cast<StatusListPanel*>(Window().Item(kStatusList));
  ASSERT_NE(list, nullptr);
  // Painting is what fills paintedEntries(), and grab() forces it without waiting for the screen.
  list->grab();
  ASSERT_FALSE(list->paintedEntries().empty());
  EXPECT_EQ(list->paintedEntries().back().text, "Registered line 1");  // the newest, at the bottom
  EXPECT_EQ(Window().statusListMenu()->actions().size(), 2);
  EXPECT_EQ(Window().statusListMenu()->actions()[0]->text(), "Open &Logs Folder");
}

}  // namespace
}  // namespace telvano
