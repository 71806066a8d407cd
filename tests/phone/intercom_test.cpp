// Press-to-speak intercom and the hot keys, driven through the controller
// with scripted Lines, a scripted microphone and the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contacts/auto_intercom_list.h"
#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/registry_item_list.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "media/dsp/agc_sink.h"
#include "phone/intercom/intercom_send_sink.h"
#include "phone/phone_controller.h"
#include "phone/phone_fakes.h"
#include "support/memory_log.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using test::FakeLine;

// A call's send path that keeps what it is given.
class CollectingSink final : public AudioSink {
 public:
  CollectingSink() : AudioSink(8000, 1) {}
  void Write(const int32_t* frames, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.insert(data_.end(), frames, frames + count);
  }
  std::vector<int32_t> data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> data_;
};

class FakeRegistrar final : public HotKeyRegistrar {
 public:
  bool Register(int id, uint32_t code) override {
    registered[id] = code;
    return true;
  }
  void Unregister(int id) override { registered.erase(id); }
  std::map<int, uint32_t> registered;
};

// Counted samples 1, 2, 3, ...: order and completeness show in the copy.
std::vector<int32_t> Counted(int from, int count) {
  std::vector<int32_t> v;
  for (int i = 0; i < count; ++i) v.push_back((from + i) * 16);
  return v;
}

class IntercomTest : public ::testing::Test {
 protected:
  IntercomTest() {
    settings.Write(setting::kUseAgc, false);
    AutoIntercomList list(settings);
    list.Save(-1, {"A", "200", true, 0x20000 | 'A'});
    list.Save(-1, {"B", "Bob", false, 0});
  }
  ~IntercomTest() override { controller.reset(); }

  PhoneController& Phone() {
    if (!controller) {
      controller = std::make_unique<PhoneController>(PhoneEnvironment{clock, gui, settings, log}, view, factory,
                                                     LocalAudio{speaker, microphone, tones}, doNotDisturb);
      controller->SetHotKeyRegistrar(&registrar);
    }
    return *controller;
  }
  FakeLine& Line(int i) {
    Phone();
    return *factory.lines[i];
  }
  // What the microphone delivers while it captures.
  void Speak(const std::vector<int32_t>& samples) {
    ASSERT_TRUE(microphone.capturing);
    microphone.destination->Write(samples.data(), samples.size());
  }
  // Runs the GUI loop and moves the clock on whenever the pump waits,
  // until `sink` holds `count` frames (bounded).
  std::vector<int32_t> PumpUntil(CollectingSink& sink, size_t count) {
    for (int i = 0; i < 20000 && sink.data().size() < count; ++i) {
      gui.RunPending();
      if (clock.WaiterCount() > 0)
        clock.Advance(10);
      else
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return sink.data();
  }
  void AddHotKey(uint32_t key, int command, const std::string& to = "") {
    RegistryItemList list(settings, "Hotkey");
    const std::string itemKey = list.ItemKey(list.Allocate());
    settings.Write(setting::kListEntryKey.In(itemKey), static_cast<int>(key));
    settings.Write(setting::kHotkeyCommand.In(itemKey), command);
    settings.Write(setting::kHotkeyCommandTo.In(itemKey), to);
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
  FakeRegistrar registrar;
  std::atomic<bool> doNotDisturb{false};
  std::unique_ptr<PhoneController> controller;
};

TEST_F(IntercomTest, SpeechBeforeTheAnswerReachesTheFarEndInOrderThenLiveSpeechWhileHeld) {
  auto* sent = new CollectingSink;
  Line(0).sender = AudioSinkRef(sent);
  Phone().IntercomPress(0);
  EXPECT_EQ(view.dialText, "200");
  ASSERT_EQ(Line(0).dialled, std::vector<std::string>{"200"});
  EXPECT_EQ(Line(0).state(), sip::LineState::kIntercomCalling);
  EXPECT_TRUE(Phone().intercomButtonPressed(0));
  EXPECT_EQ(Phone().currentLine(), 0);
  EXPECT_EQ(Line(0).sendersTaken, 0);  // not answered: speech is buffered

  Speak(Counted(1, 4000));
  Line(0).Connect();
  EXPECT_TRUE(speaker.playing);  // the far end plays at once
  Speak(Counted(4001, 4000));    // still held: queued behind the buffer
  const int64_t connectedAt = clock.NowMs();
  std::vector<int32_t> got = PumpUntil(*sent, 8000);
  ASSERT_GE(got.size(), 8000u);
  // Sent in real time, not faster than it was spoken (the far end plays
  // only a little ahead).
  EXPECT_GE(clock.NowMs() - connectedAt, 1000 - IntercomSendSink::kLeadMs - 50);
  got.resize(8000);
  EXPECT_EQ(got, Counted(1, 8000));

  Phone().IntercomRelease(0);
  EXPECT_FALSE(microphone.capturing);
  EXPECT_FALSE(Phone().intercomButtonPressed(0));
  EXPECT_EQ(Phone().currentLine(), kNoLine);

  // Pressed again with the buffer sent: the microphone goes to the call's
  // send path itself, and the same call is used.
  clock.Advance(2000);
  Phone().IntercomPress(0);
  EXPECT_EQ(Line(0).dialAttempts, 1);
  EXPECT_TRUE(microphone.capturing);
  EXPECT_EQ(microphone.destination.get(), sent);
  Phone().IntercomRelease(0);
  EXPECT_FALSE(microphone.capturing);

  // The call ends with everything sent: no busy tone.
  Phone().IntercomPress(0);
  Line(0).End();
  EXPECT_EQ(tones.Count("Busy"), 0);
}

TEST_F(IntercomTest, ThePressReusesTheCallToTheSameAddressIgnoringCase) {
  Phone().IntercomPress(1);  // "Bob"
  Line(0).Connect();
  Phone().IntercomRelease(1);
  view.dialText = "bob";
  Phone().IntercomAllPress();
  EXPECT_EQ(Line(0).dialAttempts, 1);
  EXPECT_EQ(Line(1).dialAttempts, 0);
  EXPECT_EQ(Phone().currentLine(), 0);
  EXPECT_TRUE(Phone().intercomAllPressed());
  Phone().IntercomAllRelease();
  EXPECT_FALSE(Phone().intercomAllPressed());
}

TEST_F(IntercomTest, AutomaticGainControlSitsInFrontOfTheIntercomPathWhenSet) {
  settings.Write(setting::kUseAgc, true);
  Phone().IntercomPress(0);
  ASSERT_TRUE(microphone.capturing);
  EXPECT_NE(dynamic_cast<AgcSink*>(microphone.destination.get()), nullptr);
}

TEST_F(IntercomTest, TheCallIsDropped25SecondsAfterTheLastRelease) {
  Phone().IntercomPress(0);
  Line(0).Connect();
  Phone().IntercomRelease(0);
  clock.Advance(24999);
  Phone().OnLocalAudioLevel();  // the far end still speaks; the line is not current
  gui.RunPending();
  EXPECT_EQ(Line(0).hangUps, 0);
  clock.Advance(1);
  gui.RunPending();
  EXPECT_EQ(Line(0).hangUps, 1);
}

TEST_F(IntercomTest, LevelsOfTheCurrentIntercomCallKeepItUp) {
  Phone().IntercomPress(0);
  Line(0).Connect();
  for (int i = 0; i < 4; ++i) {
    clock.Advance(20000);
    Phone().OnLocalAudioLevel();
    gui.RunPending();
  }
  EXPECT_EQ(Line(0).hangUps, 0);
}

TEST_F(IntercomTest, TheLineButtonTurnsTheIntercomCallIntoANormalCall) {
  Phone().IntercomPress(0);
  Line(0).Connect();
  Phone().IntercomRelease(0);
  Phone().LineButton(0);
  EXPECT_FALSE(Phone().slot(0).intercom);
  EXPECT_TRUE(microphone.capturing);
  clock.Advance(30000);
  gui.RunPending();
  EXPECT_EQ(Line(0).hangUps, 0);
}

struct ReleaseCase {
  const char* name;
  int64_t heldMs;
  std::string dialText;  // what the dial box holds at the release
  bool hint;
};

TEST_F(IntercomTest, AReleaseWithinTheSameSecondShowsTheHoldDownHint) {
  const ReleaseCase cases[] = {
      {"released at once", 0, "300", true},
      {"held two seconds", 2000, "300", false},
      {"dial box emptied", 0, "", false},
  };
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    view.hints.clear();
    view.dialText = "300";
    Phone().IntercomAllPress();
    clock.Advance(c.heldMs);
    view.dialText = c.dialText;
    Phone().IntercomAllRelease();
    EXPECT_EQ(!view.hints.empty() &&
                  view.hints.back() == "You must HOLD DOWN the button or PRESS the assigned Hot-Key while using intercom.",
              c.hint);
  }
}

TEST_F(IntercomTest, WithoutAFreeLineTheBusyToneAndNothingPressed) {
  for (int i = 0; i < kLineCount; ++i) Line(i).SetBusy();
  Phone().IntercomPress(0);
  EXPECT_EQ(tones.Count("Busy"), 1);
  EXPECT_FALSE(Phone().intercomButtonPressed(0));
  EXPECT_FALSE(microphone.capturing);
  EXPECT_EQ(Phone().currentLine(), kNoLine);

  // A press beyond the list does nothing at all.
  Phone().IntercomPress(4);
  EXPECT_EQ(tones.Count("Busy"), 1);
}

TEST_F(IntercomTest, TheCallerRepliesWithTheIntercomButton) {
  Line(2).Incoming("100", "Ann", true);
  Line(2).Ring(1);
  EXPECT_EQ(Line(2).answers, 1);
  Line(2).Connect();
  auto* sent = new CollectingSink;
  Line(2).sender = AudioSinkRef(sent);
  view.dialText = "";
  Phone().IntercomAllPress();
  EXPECT_EQ(Phone().currentLine(), 2);
  EXPECT_EQ(microphone.destination.get(), sent);
  Phone().IntercomAllRelease();
  EXPECT_FALSE(microphone.capturing);
  // No intercom call at all: the reply fails with the busy tone.
  Line(2).End();
  Phone().IntercomAllPress();
  EXPECT_FALSE(Phone().intercomAllPressed());
}

TEST_F(IntercomTest, AnUnansweredIntercomCallThatEndsPlaysTheBusyTone) {
  Phone().IntercomPress(0);
  Speak(Counted(1, 800));
  Line(0).End();
  EXPECT_EQ(tones.Count("Busy"), 1);
  EXPECT_FALSE(Phone().slot(0).intercom);
}

// ---------------------------------------------------------------- hot keys

TEST_F(IntercomTest, HotKeysAreRegisteredWithTheirIds) {
  AddHotKey(0x20000 | 'D', 1, "555");
  AddHotKey(0x10000 | 'H', 4);
  Phone().RegisterHotKeys();
  const std::map<int, uint32_t> expected = {{0, 0x20000 | 'A'}, {6, 0x20000 | 'D'}, {7, 0x10000 | 'H'}};
  EXPECT_EQ(registrar.registered, expected);
  Phone().UnregisterHotKeys();
  EXPECT_TRUE(registrar.registered.empty());
}

TEST_F(IntercomTest, HotKeyCommandsRunTheirPhoneOperations) {
  AddHotKey('1', 0);
  AddHotKey('2', 1, "555");
  AddHotKey('3', 3);
  AddHotKey('4', 4);
  view.dialText = "777";
  Phone().OnHotKey(6);
  EXPECT_EQ(Line(0).dialled, std::vector<std::string>{"777"});
  Line(0).End();
  Phone().OnHotKey(7);
  EXPECT_EQ(Line(0).dialled, (std::vector<std::string>{"777", "555"}));
  Line(0).Connect();
  Phone().OnHotKey(9);  // hang up
  EXPECT_EQ(Line(0).hangUps, 1);
  Line(0).End();
  Line(3).Incoming("123", "Caller");
  Line(3).Ring(1);
  Phone().OnHotKey(8);  // answer
  EXPECT_EQ(Line(3).answers, 1);
  Phone().OnHotKey(20);  // no such entry
  EXPECT_FALSE(Phone().hotKeyHeld());
}

TEST_F(IntercomTest, AHeldHotKeyKeepsTheIntercomOpenUntilTheRepeatsStop) {
  Phone().OnHotKey(0);
  EXPECT_TRUE(Phone().intercomButtonPressed(0));
  EXPECT_TRUE(Phone().hotKeyHeld());
  // First repeat after 700 ms, then every 40 ms for three seconds.
  clock.Advance(700);
  gui.RunPending();
  Phone().OnHotKey(0);
  for (int t = 700; t < 3000; t += 40) {
    clock.Advance(40);
    gui.RunPending();
    Phone().OnHotKey(0);
    ASSERT_TRUE(microphone.capturing) << t;
  }
  clock.Advance(499);
  gui.RunPending();
  EXPECT_TRUE(microphone.capturing);
  clock.Advance(1);
  gui.RunPending();
  EXPECT_FALSE(microphone.capturing);
  EXPECT_FALSE(Phone().intercomButtonPressed(0));
  EXPECT_FALSE(Phone().hotKeyHeld());
}

TEST_F(IntercomTest, TheKeyGoingUpEndsTheHotKeyIntercomAtOnce) {
  AddHotKey('I', 2);
  view.dialText = "300";
  Phone().OnHotKey(6);
  EXPECT_TRUE(Phone().intercomAllPressed());
  EXPECT_EQ(Line(0).dialled, std::vector<std::string>{"300"});
  clock.Advance(100);
  Phone().OnHotKeyReleased(6);
  EXPECT_FALSE(microphone.capturing);
  EXPECT_FALSE(Phone().intercomAllPressed());
  EXPECT_FALSE(Phone().hotKeyHeld());
}

TEST_F(IntercomTest, AnIntercomKeyOfAnEntryWithoutUseKeyDoesNothing) {
  Phone().OnHotKey(1);  // "Bob" has no hot key
  EXPECT_EQ(Line(0).dialAttempts, 0);
  EXPECT_FALSE(Phone().hotKeyHeld());
}

}  // namespace
}  // namespace telvano
