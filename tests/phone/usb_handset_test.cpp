// The USB handset adapter over a stand-in component built in this tree:
// key presses reported from the component's own thread reach the actions on
// the GUI loop, and the display and ringer get the component's codes.

#include "phone/handset/usb_handset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "platform/module/loadable_module.h"

namespace telvano {
namespace {

class RecordingEvents : public HandsetEvents {
 public:
  void OffHook() override { seen.push_back("off-hook"); }
  void OnHook() override { seen.push_back("on-hook"); }
  void Digit(char c) override { seen.push_back(std::string("digit ") + c); }
  void DialKey() override { seen.push_back("dial"); }
  void DeleteKey() override { seen.push_back("delete"); }
  void HangUpKey() override { seen.push_back("hang-up key"); }
  void CancelAutoDial() override { seen.push_back("cancel auto-dial"); }
  std::vector<std::string> seen;
};

// The stand-in's test hooks, from the same loaded copy the handset uses.
struct FakeComponent {
  FakeComponent() {
    std::string reason;
    EXPECT_TRUE(module.Open(FAKE_HALVERN_PATH, &reason)) << reason;
    press = reinterpret_cast<void (*)(int, int)>(module.Symbol("FakeHalvern_Press", &reason));
    take = reinterpret_cast<void (*)(char*, size_t)>(module.Symbol("FakeHalvern_TakeRecord", &reason));
    refuse = reinterpret_cast<void (*)(int)>(module.Symbol("FakeHalvern_RefuseOpen", &reason));
    Record();
    refuse(0);
  }
  std::string Record() {
    std::string out(8192, '\0');
    take(out.data(), out.size());
    out.resize(out.find('\0'));
    return out;
  }
  platform::LoadableModule module;
  void (*press)(int, int) = nullptr;
  void (*take)(char*, size_t) = nullptr;
  void (*refuse)(int) = nullptr;
};

class UsbHandsetTest : public ::testing::Test {
 protected:
  ManualClock clock;
  HeadlessGuiLoop gui{clock};
  RecordingEvents events;
  FakeComponent component;
};

TEST_F(UsbHandsetTest, DeviceEventsReachTheActionsOnTheGuiLoop) {
  UsbHandset handset(events, gui);
  std::string reason;
  ASSERT_TRUE(handset.Open(FAKE_HALVERN_PATH, &reason)) << reason;
  EXPECT_EQ(component.Record(), "open\n");
  struct {
    int type, value;
    const char* action;  // nullptr: ignored
  } cases[] = {
      {12, 0, "off-hook"},     {13, 0, "on-hook"},     {11, 128, "digit 0"},   {11, 137, "digit 9"},
      {11, 139, "digit *"},    {11, 140, "digit #"},   {11, 145, "dial"},      {11, 143, "hang-up key"},
      {11, 155, "cancel auto-dial"}, {4, 51, "delete"}, {11, 138, nullptr},    {11, 127, nullptr},
      {4, 50, nullptr},        {99, 0, nullptr},
  };
  for (const auto& c : cases) {
    events.seen.clear();
    component.press(c.type, c.value);
    EXPECT_TRUE(events.seen.empty()) << "only on the GUI loop";
    gui.RunPending();
    if (c.action) {
      EXPECT_EQ(events.seen, std::vector<std::string>{c.action}) << c.type << "/" << c.value;
    } else {
      EXPECT_TRUE(events.seen.empty()) << c.type << "/" << c.value;
    }
  }
}

TEST_F(UsbHandsetTest, DisplayTextIsSentAgainAfter350MsAndRingSendsOneByte) {
  UsbHandset handset(events, gui);
  ASSERT_TRUE(handset.Open(FAKE_HALVERN_PATH, nullptr));
  component.Record();
  handset.ShowText("12");
  handset.ShowText("123");  // re-arms the resend: only the newest goes again
  EXPECT_EQ(component.Record(), "show 12\nshow 123\n");
  clock.Advance(349);
  gui.RunPending();
  EXPECT_EQ(component.Record(), "");
  clock.Advance(1);
  gui.RunPending();
  EXPECT_EQ(component.Record(), "show 123\n");
  clock.Advance(1000);
  gui.RunPending();
  EXPECT_EQ(component.Record(), "") << "sent once more, not periodically";
  handset.Ring();
  EXPECT_EQ(component.Record(), "ring 1\n");
  handset.ShowText(std::string(400, 'x'));
  EXPECT_EQ(handset.display().size(), UsbHandset::kDisplayLimit);
}

TEST_F(UsbHandsetTest, EventsPostedBeforeTheHandsetWentAreDropped) {
  {
    UsbHandset handset(events, gui);
    ASSERT_TRUE(handset.Open(FAKE_HALVERN_PATH, nullptr));
    component.press(12, 0);
    handset.ShowText("x");
  }
  EXPECT_EQ(component.Record(), "open\nshow x\nclose\n");
  clock.Advance(1000);
  gui.RunPending();
  EXPECT_TRUE(events.seen.empty());
  component.press(12, 0);  // closed: the component no longer calls
  gui.RunPending();
  EXPECT_TRUE(events.seen.empty());
}

TEST_F(UsbHandsetTest, MissingComponentEntryPointOrDeviceFailsToOpen) {
  struct {
    const char* name;
    std::string path;
    bool refuse;
  } cases[] = {
      {"not installed", "", false},
      {"missing file", "/nonexistent/halvernusb.so", false},
      {"no entry point", NO_ENTRY_POINT_COMPONENT_PATH, false},
      {"no device", FAKE_HALVERN_PATH, true},
  };
  for (const auto& c : cases) {
    component.refuse(c.refuse);
    UsbHandset handset(events, gui);
    std::string reason;
    EXPECT_FALSE(handset.Open(c.path, &reason)) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
    handset.ShowText("nothing is sent");
    handset.Ring();
  }
  EXPECT_EQ(component.Record(), "") << "a handset that did not open sends nothing, closes nothing";
}

}  // namespace
}  // namespace telvano
