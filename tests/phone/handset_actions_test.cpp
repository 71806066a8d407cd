// The handset driving the phone: a real adapter over the stand-in component,
// the controller with fake lines, time on the manual clock.

#include "phone/handset/handset_actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "phone/phone_controller.h"
#include "phone/phone_fakes.h"
#include "platform/module/loadable_module.h"
#include "support/memory_log.h"
#include "support/test_env.h"

namespace telvano {
namespace {

class HandsetActionsTest : public ::testing::Test {
 protected:
  HandsetActionsTest() {
    std::string reason;
    EXPECT_TRUE(component.Open(FAKE_HALVERN_PATH, &reason)) << reason;
    press = reinterpret_cast<void (*)(int, int)>(component.Symbol("FakeHalvern_Press", &reason));
    take = reinterpret_cast<void (*)(char*, size_t)>(component.Symbol("FakeHalvern_TakeRecord", &reason));
    reinterpret_cast<void (*)(int)>(component.Symbol("FakeHalvern_RefuseOpen", &reason))(0);
    settings.Write(setting::kUseYLHandsets, true);
    controller = std::make_unique<PhoneController>(PhoneEnvironment{clock, gui, settings, log}, view, factory,
                                                   LocalAudio{speaker, microphone, tones}, doNotDisturb);
    actions = std::make_unique<HandsetActions>(*controller, view, gui, LocalAudio{speaker, microphone, tones});
    handset = DetectHandset(settings, log, *actions, gui, FAKE_HALVERN_PATH);
    if (handset) controller->SetHandset(handset.get());
    Sent();
  }
  ~HandsetActionsTest() override {
    if (controller) controller->SetHandset(nullptr);
    handset.reset();
    controller.reset();
  }
  // A key or the hook switch, as the component reports it.
  void Press(int type, int value = 0) {
    press(type, value);
    gui.RunPending();
  }
  void Advance(int64_t ms) {
    clock.Advance(ms);
    gui.RunPending();
  }
  std::string Sent() {
    std::string out(8192, '\0');
    take(out.data(), out.size());
    out.resize(out.find('\0'));
    return out;
  }
  test::FakeLine& Line(int i) { return *factory.lines[i]; }

  platform::LoadableModule component;
  void (*press)(int, int) = nullptr;
  void (*take)(char*, size_t) = nullptr;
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
  std::unique_ptr<HandsetActions> actions;
  std::unique_ptr<UsbHandset> handset;
};

TEST_F(HandsetActionsTest, LiftGivesDialToneAndDigitsDialFourSecondsAfterTheLast) {
  ASSERT_TRUE(handset);
  Press(12);
  EXPECT_EQ(tones.Count("Dialtone"), 1);
  Press(11, 129);
  Press(11, 130);
  Advance(3999);
  Press(11, 131);  // each digit starts the 4 s again
  // The display gets every text, and 350 ms later the newest once more.
  EXPECT_EQ(Sent(), "show 1\nshow 12\nshow 12\nshow 123\n");
  Advance(3999);
  EXPECT_TRUE(Line(0).dialled.empty());
  Advance(1);
  EXPECT_EQ(Line(0).dialled, std::vector<std::string>{"123"});
  Advance(8000);
  EXPECT_EQ(Line(0).dialled.size(), 1u) << "dialled once";
  // Putting it down hangs up and stops the speaker.
  Press(13);
  EXPECT_EQ(Line(0).hangUps, 1);
  EXPECT_FALSE(speaker.playing);
}

TEST_F(HandsetActionsTest, DialKeyDialsAtOnceAndDeleteAndCancelStopTheAutoDial) {
  ASSERT_TRUE(handset);
  Press(11, 135);
  Press(11, 136);
  Press(4, 51);  // delete: "7"
  EXPECT_EQ(view.dialText, "7");
  Sent();
  Advance(10000);
  EXPECT_TRUE(Line(0).dialled.empty()) << "delete stops the auto-dial";
  Press(11, 128);
  Press(11, 155);  // cancel auto-dial
  Advance(10000);
  EXPECT_TRUE(Line(0).dialled.empty());
  Press(11, 145);
  EXPECT_EQ(Line(0).dialled, std::vector<std::string>{"70"});
}

TEST_F(HandsetActionsTest, IncomingCallRingsTheHandsetNotTheSpeakerAndLiftingAnswers) {
  ASSERT_TRUE(handset);
  Line(0).Incoming("201", "Alice");
  Line(0).Ring(1);
  Line(0).Ring(2);
  EXPECT_EQ(Sent(), "show Alice\nring 1\nring 1\n");
  EXPECT_EQ(tones.Count("Ringing"), 0);
  Press(12);
  EXPECT_EQ(Line(0).answers, 1);
  EXPECT_EQ(tones.Count("Dialtone"), 0);
  Line(0).Connect();
  Press(13);
  EXPECT_EQ(Line(0).hangUps, 1);
}

TEST_F(HandsetActionsTest, FoundHandsetIsLogged) {
  ASSERT_TRUE(handset);
  bool found = false;
  for (const auto& [text, level] : log.Entries()) found |= text == "Halvern USB Phone Handset found" && level == 0;
  EXPECT_TRUE(found);
}

TEST(HandsetDetectionTest, WithoutAComponentTheErrorIsLoggedAndThereIsNoHandset) {
  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  ManualClock clock;
  HeadlessGuiLoop gui{clock};
  test::MemoryLog log;
  struct NoEvents : HandsetEvents {
    void OffHook() override {}
    void OnHook() override {}
    void Digit(char) override {}
    void DialKey() override {}
    void DeleteKey() override {}
    void HangUpKey() override {}
    void CancelAutoDial() override {}
  } events;
  EXPECT_EQ(DetectHandset(settings, log, events, gui, FAKE_HALVERN_PATH), nullptr) << "\"UseYLHandsets\" off";
  EXPECT_TRUE(log.Entries().empty());
  settings.Write(setting::kUseYLHandsets, true);
  for (const std::string& path : {std::string(), std::string("/nonexistent/halvern.so"),
                                  std::string(NO_ENTRY_POINT_COMPONENT_PATH)}) {
    EXPECT_EQ(DetectHandset(settings, log, events, gui, path), nullptr) << path;
  }
  std::vector<std::pair<std::string, int>> expected;
  for (int i = 0; i < 3; ++i) {
    expected.emplace_back("Cannot detect a Halvern USB Phone Handset", 1);
    expected.emplace_back("Check the phone is plugged in and the component is installed", 1);
  }
  EXPECT_EQ(log.Entries(), expected);
}

}  // namespace
}  // namespace telvano
