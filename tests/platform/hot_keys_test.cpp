// System-wide hot keys on a private X server (Xvfb), the keys typed by
// xdotool as another program would see them.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/hotkey/virtual_keys.h"
#include "platform/hotkey/x11_hot_keys.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace std::chrono_literals;

TEST(VirtualKeys, CodesMapToTheirKeysymsAndModifiers) {
  struct Case {
    uint32_t code;
    uint32_t keysym;
    uint16_t modifiers;
  };
  const Case cases[] = {
      {'A', 'a', 0},
      {0x20000 | 'Z', 'z', 4},
      {0x10000 | '7', '7', 8},
      {0x40000 | 0x70, 0xffbe, 1},  // Shift+F1
      {0x70000 | 0x87, 0xffd5, 13},  // all three with F24
      {0x60, 0xffb0, 0},             // KP_0
      {0xBA, ';', 0},
      {0x2E, 0xffff, 0},  // Delete
      {0x07, 0, 0},       // no key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeysymOfVirtualKey(c.code), c.keysym) << std::hex << c.code;
    EXPECT_EQ(X11ModifiersOfHotKey(c.code), c.modifiers) << std::hex << c.code;
  }
}

int FreeDisplay() {
  for (int n = 250 + getpid() % 50; n < 400; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return n;
  return -1;
}

class X11HotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("Xvfb") || !test::HaveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    const int n = FreeDisplay();
    ASSERT_GE(n, 0);
    display = std::string(":").append(std::to_string(n));
    ASSERT_TRUE(x.Start({"Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp"}, dir / "xvfb.txt"));
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); }, 10s))
        << x.Output();
    keys = X11HotKeys::Connect(display.c_str());
    ASSERT_NE(keys, nullptr);
    keys->onPress = [this](int id) { events.push_back("press " + std::to_string(id)); };
    keys->onRelease = [this](int id) { events.push_back("release " + std::to_string(id)); };
  }
  // xdotool as another client of the display.
  void Type(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess tool;
    ASSERT_TRUE(tool.Start(argv, dir / "xdotool.txt", {{"DISPLAY", display}}));
    ASSERT_EQ(tool.WaitExit(10s), 0) << tool.Output();
  }
  // Dispatches until `count` events arrived (bounded).
  void WaitForEvents(size_t count) {
    for (int i = 0; i < 200 && events.size() < count; ++i) {
      pollfd p{keys->fd(), POLLIN, 0};
      poll(&p, 1, 20);
      keys->Dispatch();
    }
  }

  test::TempDir dir;
  test::ChildProcess x;
  std::string display;
  std::unique_ptr<X11HotKeys> keys;
  std::vector<std::string> events;
};

TEST_F(X11HotKeysTest, AGrabbedCombinationReportsPressAndReleaseWhateverTheLocks) {
  ASSERT_EQ(keys->Grab(3, 0x20000 | 0x76), X11HotKeys::GrabResult::kGrabbed);  // Ctrl+F7
  ASSERT_EQ(keys->Grab(7, 0x10000 | 'D'), X11HotKeys::GrabResult::kGrabbed);   // Alt+D
  Type({"key", "ctrl+F7"});
  WaitForEvents(2);
  EXPECT_EQ(events, (std::vector<std::string>{"press 3", "release 3"}));

  // NumLock and CapsLock on: the same combinations still reach us.
  Type({"key", "Num_Lock", "Caps_Lock"});
  events.clear();
  Type({"key", "alt+d", "ctrl+F7"});
  WaitForEvents(4);
  EXPECT_EQ(events, (std::vector<std::string>{"press 7", "release 7", "press 3", "release 3"}));

  // A key without our modifiers is not ours; an ungrabbed id is gone (the
  // grabbed combination typed last shows that everything before arrived).
  keys->Ungrab(7);
  events.clear();
  Type({"key", "F7", "alt+d", "ctrl+F7"});
  WaitForEvents(2);
  EXPECT_EQ(events, (std::vector<std::string>{"press 3", "release 3"}));
}

TEST_F(X11HotKeysTest, AHeldKeyIsOnePressUntilItGoesUp) {
  ASSERT_EQ(keys->Grab(0, 0x20000 | 'I'), X11HotKeys::GrabResult::kGrabbed);
  Type({"keydown", "ctrl+i"});
  WaitForEvents(1);
  ASSERT_EQ(events, std::vector<std::string>{"press 0"});
  Type({"sleep", "1.2"});
  keys->Dispatch();
  // Repeats (if the server makes any) are presses, never releases.
  for (const std::string& e : events) EXPECT_EQ(e, "press 0");
  Type({"keyup", "i", "keyup", "ctrl"});
  WaitForEvents(events.size() + 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "release 0");
}

TEST_F(X11HotKeysTest, ACombinationAnotherClientGrabbedIsReportedTaken) {
  std::unique_ptr<X11HotKeys> other = X11HotKeys::Connect(display.c_str());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->Grab(0, 0x20000 | 0x40000 | 'H'), X11HotKeys::GrabResult::kGrabbed);
  EXPECT_EQ(keys->Grab(6, 0x20000 | 0x40000 | 'H'), X11HotKeys::GrabResult::kTaken);
  EXPECT_EQ(keys->Grab(6, 0x07), X11HotKeys::GrabResult::kNoKey);
  // Once the other client lets go, the combination can be had.
  other.reset();
  EXPECT_EQ(keys->Grab(6, 0x20000 | 0x40000 | 'H'), X11HotKeys::GrabResult::kGrabbed);
}

}  // namespace
}  // namespace telvano
