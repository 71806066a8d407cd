// The set-up wizards page by page over a real settings store and file
// sound devices paced on a manual clock: what each page shows and stores,
// its capture or player living only while it is the active page, and the
// networking wizard's window cancelled during a network wait.
#include "ui/wizards/setup_wizards.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QApplication>

#include "foundation/activity_log.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "media/file/wav_file.h"
#include "phone/tones/system_tones.h"
#include "support/test_env.h"
#include "ui/controls/level_meter.h"
#include "ui/controls/level_slider.h"
#include "ui/dialogs/field_warning.h"
#include "ui/wizards/networking_wizard_window.h"

namespace telvano {
namespace {

using namespace wizard_id;

// `seconds` of a 500 Hz sine at 8000 Hz whose peak is 2^17 on the
// internal scale (0 dB on the meters).
void WriteSine(const std::string& path, double seconds) {
  // One sample per 1/8000 second: the 0.25 second clip has 2000.
  std::vector<int32_t> internal(static_cast<size_t>(8000 * seconds));
  // 500 Hz at 8000 Hz is 16 samples a period. At i = 4 the sine is 1, which gives 16 * 8192 =
  // 131072, the 2^17 peak.
  for (size_t i = 0; i < internal.size(); ++i)
    internal[i] = 16 * static_cast<int32_t>(std::lround(8192 * std::sin(2 * M_PI * 500 * i / 8000.0)));
  AudioSinkRef w = CreateWavFile(path, 8000, 1);
  w->Write(internal.data(), internal.size());
}

// Holds everything a wizard needs and drives its current page. Tests open a wizard, act through
// the helpers as a user would, and then read the settings store.
class SetupWizardTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so `audio` is given the microphone's path
  // before the file exists. The tones are installed first so that the short Test.wav written
  // afterwards is the one that stays.
  SetupWizardTest() {
    WriteSine(micPath, 10);
    InstallFactoryTonesAtStart(settings, log);
    // A short test clip, so that its repeats come soon.
    WriteSine(settings.ReadFolder(kSystemTonesFolder) + "/Test.wav", 0.25);
  }
  // The wizard is made from `env`, whose callbacks reach into this fixture, so it goes while the
  // other members still live.
  ~SetupWizardTest() override { wizard.reset(); }

  SetupWizard& Open(SetupWizardKind kind) {
    // On a second Open the new wizard is built before the assignment destroys the old one, so for
    // a moment both exist.
    wizard = std::make_unique<SetupWizard>(kind, env, nullptr);
    wizard->sheet().show();
    return *wizard;
  }
  // The sheet's index is also the index into pages(). Controls are looked up on the current page
  // only, so a pointer taken before Next or Back still belongs to the page it came from.
  QWidget* Page() { return wizard->pages()[static_cast<size_t>(wizard->sheet().currentIndex())]->window(); }
  template <class T>
  T* Control(int id) {
    return FindControl<T>(Page(), id);
  }
  // A page made while the wizard shows appears once the events are run.
  void Press(const char* button) {
    // Buttons are found by object name; the name must exist, as the result is used without a
    // check.
    wizard->sheet().findChild<QPushButton*>(button)->click();
    QCoreApplication::processEvents();
  }
  // Both conditions count: a hidden button may still be enabled, and a visible one may be greyed.
  bool Enabled(const char* button) {
    auto* b = wizard->sheet().findChild<QPushButton*>(button);
    return b->isVisible() && b->isEnabled();
  }
  // Changing the index in code does not emit activated, which QComboBox keeps for user action, so
  // it is emitted here.
  void Choose(int id, int entry) {
    auto* combo = Control<QComboBox>(id);
    combo->setCurrentIndex(entry);
    emit combo->activated(entry);
  }
  // Types into the slider's text box. setText does not emit textEdited, so the signal is sent by
  // hand to make this look like the user's typing.
  void SetSlider(int id, int db) {
    QLineEdit* box = Control<LevelSlider>(id)->textBox();
    box->setText(QString::number(db));
    emit box->textEdited(box->text());
  }
  void Type(int id, const QString& text) { Control<QLineEdit>(id)->setText(text); }
  void Click(int id) { Control<QAbstractButton>(id)->click(); }
  // The fallback text tells a value that was never stored from one stored empty.
  std::string Stored(const char* subkey, const char* value) { return settings.ReadText(subkey, value, "<absent>"); }

  // Moves the clock in 20 ms steps, running the GUI loop, until `done`.
  bool AdvanceUntil(const std::function<bool()>& done, int64_t limitMs = 2000) {
    // Each poll first runs the GUI loop's pending work, so `done` sees results that have to pass
    // through that loop.
    auto check = [&] {
      gui.RunPending();
      return done();
    };
    // Each step polls for up to 30 ms of real time before the manual clock moves on 20 ms. With
    // the default limit that is 101 steps, t = 0 to 2000, so a condition that never holds costs
    // about three real seconds before false is returned.
    for (int64_t t = 0; t <= limitMs; t += 20) {
      if (test::WaitUntil(check, std::chrono::milliseconds(30))) return true;
      clock.Advance(20);
    }
    return false;
  }

  // Members are built in this order and each uses earlier ones: the folder gives the paths, the
  // clock goes to `gui`, `log` and `audio`, and `env` takes them all. Moving one up would hand out
  // something not yet built.
  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  ManualClock clock;
  HeadlessGuiLoop gui{clock};
  ActivityLog log{clock, home / "Logs"};
  const std::string micPath = home / "mic.wav";
  AudioSystem audio{AudioOptions{"file", micPath, home / "speaker.wav", ""}, clock};
  std::vector<std::string> opened;
  int mixerRuns = 0;
  bool handsetAvailable = false;
  // The callbacks capture `this` and look at the members when called, so a test can change
  // `handsetAvailable` or read `opened` and `mixerRuns` at any time.
  WizardEnvironment env{settings,
                        audio,
                        clock,
                        gui,
                        log,
                        [this](const std::string& link) {
                          opened.push_back(link);
                          return true;
                        },
                        [this] { return ++mixerRuns > 0; },
                        [this] { return handsetAvailable; }};
  std::unique_ptr<SetupWizard> wizard;
};

TEST_F(SetupWizardTest, TheThreeWizardsAreMadeOfTheirPages) {
  const std::map<SetupWizardKind, std::vector<std::string>> table = {
      {SetupWizardKind::kFirstStart,
       {"Microphone Connection and Record Volume", "Soundcard and Playback Volume",
        "Talk Mode and Audio Quality options", "Sip Setup", "Sip Details"}},
      {SetupWizardKind::kAudioSetup,
       {"Microphone Connection and Record Volume", "Soundcard and Playback Volume",
        "Talk Mode and Audio Quality options"}},
      {SetupWizardKind::kAudioTest, {"Microphone Connection and Record Volume", "Soundcard and Playback Volume"}},
  };
  for (const auto& [kind, titles] : table) {
    Open(kind);
    std::vector<std::string> shown;
    for (WizardPage* page : wizard->pages()) shown.push_back(page->headerTitle().toStdString());
    EXPECT_EQ(shown, titles);
    EXPECT_EQ(wizard->sheet().findChild<QLabel*>("wizardSubTitle")->text(),
              "Is my microphone working and is the recording volume appropriate?");
    // There is nothing before the first page, so Back is not offered in any of the three kinds.
    EXPECT_FALSE(Enabled("wizardBack"));
  }
}

// The first-start wizard from its first page to Finish: each step's
// choices, and what is stored once the step's Next (or Finish) is pressed.
TEST_F(SetupWizardTest, FirstStartStoresEachPageAsTheUserGoesOn) {
  // `choose` is a function because its controls can be looked up only once its page is the current
  // one; the table itself is built before the wizard opens.
  struct Step {
    const char* page;
    std::function<void()> choose;
    std::vector<std::tuple<const char*, const char*, const char*>> stored;  // subkey, value, text
  };
  // An "<absent>" entry checks that a page does not store too early: leaving the microphone page
  // must not write PlayVolume, which belongs to the next one.
  const std::vector<Step> steps = {
      {"Microphone Connection and Record Volume",
       [&] {
         Choose(kRecordChannel, 1);
         SetSlider(kRecordVolume, -4);
       },
       {{"Settings", "RecordDeviceDevice", "[Default Sound In]"},
        {"Settings", "RecordDeviceChannel", "1"},
        {"Settings", "RecordVolume", "-4"},
        {"Settings", "PlayVolume", "<absent>"}}},
      {"Soundcard and Playback Volume", [&] { SetSlider(kPlayVolume, 3); },
       {{"Settings", "PlayDevice", "[Default Sound Out]"}, {"Settings", "PlayVolume", "3"}}},
      {"Talk Mode and Audio Quality options",
       [&] {
         Click(kHeadset);
         Click(kHigherQuality);
       },
       {{"Settings", "UseEchoCancellation", "0"}, {"Settings", "UseYLHandsets", "0"}, {"SIP", "Quality", "70"}}},
      {"Sip Setup", [] {}, {{"DefaultLine", "UserName", "<absent>"}}},
      {"Sip Details",
       [&] {
         Type(kDisplayName, "Alice Example");
         Type(kUserName, "  alice ");
         Type(kServer, "127.0.0.1:5062");
         Type(kPassword, " secret ");
       },
       {{"DefaultLine", "DisplayName", "Alice Example"},
        {"DefaultLine", "UserName", "alice"},
        {"DefaultLine", "Proxy", "127.0.0.1:5062"},
        {"DefaultLine", "ProxyPassword", "secret"}}},
  };
  Open(SetupWizardKind::kFirstStart);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.page);
    ASSERT_EQ(wizard->sheet().findChild<QLabel*>("wizardTitle")->text(), step.page);
    step.choose();
    // Next takes the first four steps on and Finish ends the fifth, where Next is not available.
    Press(Enabled("wizardNext") ? "wizardNext" : "wizardFinish");
    for (const auto& [subkey, value, text] : step.stored) EXPECT_EQ(Stored(subkey, value), text) << value;
  }
  EXPECT_TRUE(wizard->sheet().finished());
}

TEST_F(SetupWizardTest, CancellingOnThePlaybackPageKeepsTheMicrophoneSettings) {
  Open(SetupWizardKind::kAudioSetup);
  // Next stores this -7 when the page is left, so the later Cancel cannot take it back. The 5 set
  // on the playback page is only on screen when Cancel comes, and is dropped.
  SetSlider(kRecordVolume, -7);
  Press("wizardNext");
  SetSlider(kPlayVolume, 5);
  Press("wizardCancel");
  EXPECT_FALSE(wizard->sheet().finished());
  EXPECT_EQ(Stored("Settings", "RecordVolume"), "-7");
  EXPECT_EQ(Stored("Settings", "PlayVolume"), "<absent>");
}

TEST_F(SetupWizardTest, MicrophonePageMetersTheCaptureWhileItIsActive) {
  settings.WriteInt(setting::kRecordDeviceChannel.subkey, "RecordDeviceChannel", 2);
  Open(SetupWizardKind::kAudioTest);
  // The cast is unchecked and relies on the audio test having the microphone page first and the
  // playback page second.
  auto* page = static_cast<MicrophonePage*>(wizard->pages()[0]);
  // The stored input is selected; a chosen input shows the volume slider.
  EXPECT_EQ(Control<QComboBox>(kRecordChannel)->currentIndex(), 2);
  EXPECT_EQ(Control<QComboBox>(kRecordChannel)->itemText(0), "Windows Record Mixer");
  EXPECT_EQ(Control<QComboBox>(kRecordChannel)->count(), 10);
  EXPECT_TRUE(Control<LevelSlider>(kRecordVolume)->isVisible());
  EXPECT_FALSE(Control<QPushButton>(kRecordMixer)->isVisible());
  // The first entry leaves the inputs to the desktop's mixer.
  Choose(kRecordChannel, 0);
  EXPECT_FALSE(Control<LevelSlider>(kRecordVolume)->isVisible());
  EXPECT_TRUE(Control<QPushButton>(kRecordMixer)->isVisible());
  Click(kRecordMixer);
  EXPECT_EQ(mixerRuns, 1);

  // The sine on the microphone lights the meter at about 0 dB; 6 dB less
  // on the slider reads 6 dB lower at once.
  ASSERT_TRUE(page->capturing());
  auto* meter = dynamic_cast<LevelMeter*>(FindControl(Page(), kRecordMeter));
  // The channel count is tested first, so level(0) is read only when the meter has a channel. A
  // reading within 1 dB of 0 is close enough.
  ASSERT_TRUE(AdvanceUntil([&] { return meter->channelCount() == 1 && std::abs(meter->level(0)) <= 1; }))
      << meter->level(0);
  // Entry 1 brings back the volume slider that entry 0 had hidden. With -6 on it, readings from -7
  // to -5 are accepted.
  Choose(kRecordChannel, 1);
  SetSlider(kRecordVolume, -6);
  EXPECT_TRUE(AdvanceUntil([&] { return std::abs(meter->level(0) + 6) <= 1; })) << meter->level(0);

  // Leaving the page stops the capture; coming back starts it again.
  Press("wizardNext");
  // Checked right after the press, without moving the clock: the capture must already have ended
  // and the meter must have no channel left.
  EXPECT_FALSE(page->capturing());
  EXPECT_EQ(meter->channelCount(), 0);
  Press("wizardBack");
  EXPECT_TRUE(page->capturing());
  Press("wizardCancel");
  wizard.reset();
  EXPECT_FALSE(page == nullptr);
}

TEST_F(SetupWizardTest, PlaybackPageRepeatsTheTestClipUntilItIsLeft) {
  Open(SetupWizardKind::kAudioTest);
  Press("wizardNext");
  auto* page = static_cast<PlaybackPage*>(wizard->pages()[1]);
  ASSERT_TRUE(page->playing());
  // A second of the 250 ms clip has been heard, and it still plays.
  ASSERT_TRUE(AdvanceUntil([&] { return page->player().playedTick() - page->player().startTick() >= 1000; }, 3000));
  // 1000 ms of a 250 ms clip is four rounds, so a player that stopped at the clip's end would not
  // get here.
  EXPECT_TRUE(page->playing());
  SetSlider(kPlayVolume, -10);
  // A new volume must not interrupt the clip.
  EXPECT_TRUE(page->playing());
  Press("wizardBack");
  EXPECT_FALSE(page->playing());
  Press("wizardNext");
  EXPECT_TRUE(page->playing());
  Press("wizardFinish");
  // Finish does not move to another page, but it has to stop the player just as Back does.
  EXPECT_FALSE(page->playing());
  EXPECT_EQ(Stored("Settings", "PlayVolume"), "-10");
}

TEST_F(SetupWizardTest, TalkModePageReadsAndStoresTheChoices) {
  // The stored texts a row starts from, the buttons they must select, the buttons then clicked,
  // and the texts expected after Finish.
  struct Case {
    const char* echo;  // stored before, null: absent
    const char* handset;
    const char* quality;
    int shownMode, shownQuality;
    int chooseMode, chooseQuality;
    bool handsetAvailable;
    const char* storedEcho;
    const char* storedHandset;
    const char* storedQuality;
  };
  // Any of several stored qualities may select a button, but Finish writes one number for each:
  // "80" shows the higher quality and is stored as 70, while "10" shows the lower bandwidth. In
  // the last row echo cancellation and the handset are both on, and the speakers are shown. In the
  // third the handset is clicked while none is available, and the result is stored as for a
  // headset.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, kSpeakers, kLowerBandwidth, kSpeakers, kDefaultQuality, false, "1", "0", "50"},
      {"0", "1", "50", kUsbHandset, kDefaultQuality, kUsbHandset, kLowerBandwidth, true, "0", "1", "30"},
      {"0", "0", "80", kHeadset, kHigherQuality, kUsbHandset, kHigherQuality, false, "0", "0", "70"},
      {"1", "1", "10", kSpeakers, kLowerBandwidth, kHeadset, kDefaultQuality, true, "0", "0", "50"},
  };
  for (const Case& c : cases) {
    // The row's index, found by pointer difference; this needs `c` to be a reference into the
    // array and not a copy.
    SCOPED_TRACE(std::to_string(&c - cases));
    // A null text removes the value from both hives, because a copy left in either by the row
    // before could still be read.
    auto preset = [&](const char* subkey, const char* value, const char* text) {
      if (text) {
        settings.WriteText(subkey, value, text);
      } else {
        settings.DeleteValue(Settings::Hive::kUser, subkey, value);
        settings.DeleteValue(Settings::Hive::kMachine, subkey, value);
      }
    };
    preset("Settings", "UseEchoCancellation", c.echo);
    preset("Settings", "UseYLHandsets", c.handset);
    preset("SIP", "Quality", c.quality);
    // Set before the wizard opens, so its pages find the right answer whenever they ask.
    handsetAvailable = c.handsetAvailable;
    Open(SetupWizardKind::kAudioSetup);
    Press("wizardNext");
    Press("wizardNext");
    EXPECT_TRUE(Control<QRadioButton>(c.shownMode)->isChecked());
    EXPECT_TRUE(Control<QRadioButton>(c.shownQuality)->isChecked());
    Click(c.chooseMode);
    Click(c.chooseQuality);
    Press("wizardFinish");
    EXPECT_EQ(Stored("Settings", "UseEchoCancellation"), c.storedEcho);
    EXPECT_EQ(Stored("Settings", "UseYLHandsets"), c.storedHandset);
    EXPECT_EQ(Stored("SIP", "Quality"), c.storedQuality);
  }
}

TEST_F(SetupWizardTest, WithoutAnAccountOnlyBackAndTheSignUpPageAreOffered) {
  Open(SetupWizardKind::kFirstStart);
  // Three presses pass the microphone, playback and talk mode pages, which need no input.
  for (int i = 0; i < 3; ++i) Press("wizardNext");
  ASSERT_EQ(wizard->sheet().findChild<QLabel*>("wizardTitle")->text(), "Sip Setup");
  EXPECT_TRUE(Enabled("wizardNext"));
  EXPECT_FALSE(Control<QPushButton>(kSignUp)->isVisible());
  Click(kNoAccount);
  EXPECT_FALSE(Enabled("wizardNext"));
  EXPECT_TRUE(Enabled("wizardBack"));
  ASSERT_TRUE(Control<QPushButton>(kSignUp)->isVisible());
  Click(kSignUp);
  // Comparing the whole list also shows that one click opened one link.
  EXPECT_EQ(opened, std::vector<std::string>{kSignUpLink});
  Click(kHaveAccount);
  EXPECT_TRUE(Enabled("wizardNext"));
  EXPECT_FALSE(Control<QPushButton>(kSignUp)->isVisible());
}

TEST_F(SetupWizardTest, SipDetailsRefuseABlankUserNameAndKeepAPresetServer) {
  // Both values must be in the store before the wizard opens. A server that is already set is
  // shown but cannot be edited, while the user name can.
  settings.WriteText("DefaultLine", "Proxy", "sip.provider.example");
  settings.WriteText("DefaultLine", "UserName", "old");
  Open(SetupWizardKind::kFirstStart);
  for (int i = 0; i < 4; ++i) Press("wizardNext");
  EXPECT_EQ(Control<QLineEdit>(kUserName)->text(), "old");
  EXPECT_EQ(Control<QLineEdit>(kServer)->text(), "sip.provider.example");
  EXPECT_TRUE(Control<QLineEdit>(kServer)->isReadOnly());
  EXPECT_EQ(Control<QLineEdit>(kUserName)->placeholderText(), "<7 Digit Virtual Number>");
  // Blanks around a user name are dropped when it is stored, so three spaces amount to no name at
  // all.
  Type(kUserName, "   ");
  Press("wizardFinish");
  EXPECT_FALSE(wizard->sheet().finished());
  std::string warning;
  // The sheet may hold several tips, so only a visible one counts as the warning.
  for (BalloonTip* b : wizard->sheet().findChildren<BalloonTip*>())
    if (b->isVisible()) warning = b->title().toStdString();
  EXPECT_EQ(warning, "User name required");
  // The refused Finish has stored nothing, and the wizard stays on this page, so the next name can
  // be typed straight in.
  EXPECT_EQ(Stored("DefaultLine", "UserName"), "old");
  Type(kUserName, "bob");
  Press("wizardFinish");
  EXPECT_TRUE(wizard->sheet().finished());
  EXPECT_EQ(Stored("DefaultLine", "UserName"), "bob");
  EXPECT_EQ(Stored("DefaultLine", "Proxy"), "sip.provider.example");
}

// Stands in for the phone's engine. It only records whether it runs and how often it was
// restarted, in atomics so that the calls may come from another thread.
class CountingEngine final : public WizardEngineControl {
 public:
  std::atomic<int> restarts{0};
  std::atomic<bool> running{true};
  bool IsRunning() override { return running; }
  void Stop() override { running = false; }
  void Restart() override {
    ++restarts;
    running = true;
  }
};

// Cancel pressed while the firewall test waits on a silent server: the
// run ends within a wait slice, and the engine runs again.
TEST(NetworkingWizardWindow, CancelDuringANetworkWaitEndsTheRunAtOnce) {
  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  // Ports found free at this moment, so the test does not depend on fixed ones that another
  // program may hold.
  settings.WriteInt("SIP", "RTPPortBase", test::FreeUdpPortBlock(20));
  settings.WriteInt("SIP", "Port", test::FreeUdpPort());
  // A real clock, unlike the other tests here, because the cancel has to arrive in the middle of a
  // real wait.
  SystemClock clock;
  ActivityLog log{clock, home / "Logs"};
  StunClientState stun;
  NoGatewayPortMapper gateway;
  CountingEngine engine;
  platform::UdpSocket silent;
  // Port 0 lets the system choose a free one. The socket is bound but never read or answered, so
  // requests to it get no reply and the run keeps waiting; it has to stay open until the run is
  // over.
  ASSERT_EQ(silent.Bind(Ipv4Address::Of(127, 0, 0, 1), 0), platform::UdpSocket::BindResult::kOk);
  std::vector<WizardBox> boxes;
  const NetworkingWizardContext context{settings, log, clock, stun, gateway, engine, "127.0.0.1",
                                        {"127.0.0.1:" + std::to_string(silent.LocalPort())},
                                        [] { return true; },
                                        [&](WizardBox box, const std::string&) {
                                          boxes.push_back(box);
                                          // Once the ports are being tested, the user cancels.
                                          QTimer::singleShot(300, [] {
                                            // The window is made inside RunNetworkingWizard, which
                                            // returns only when the run ends, so the test has no
                                            // pointer to it and finds it by object name.
                                            for (QWidget* w : QApplication::topLevelWidgets())
                                              if (w->objectName() == "NetworkingWizard" && w->isVisible())
                                                FindControl<QPushButton>(w, kIdCancel)->click();
                                          });
                                          // Answers the box at once, so the run goes on to its
                                          // network wait. The timer set above can fire only if
                                          // that wait lets Qt events through.
                                          return 0;
                                        }};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunNetworkingWizard(nullptr, context), kWizardCancelled);
  // The cancel comes about 300 ms after the box, which leaves roughly 1200 ms for the start, the
  // rest of the wait and the engine's restart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // One box in all: after the cancel the run ends without showing a result.
  EXPECT_EQ(boxes, std::vector<WizardBox>{WizardBox::kInform});
  EXPECT_EQ(engine.restarts.load(), 1);
  // The log shows that the run had reached the port test, so the cancel did not simply stop it
  // before any waiting began.
  EXPECT_NE(test::ReadFile(log.CurrentFilePath()).find("Opening Internet Ports"), std::string::npos);
}

}  // namespace
}  // namespace telvano
