// The phone with its window on a private X server: it starts, logs its
// start, keeps running with the window, saves the window's position and
// ends cleanly on SIGTERM; without a display it says how to run headless.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/phone_logs.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace std::chrono_literals;

std::string Telvano() { return test::BinaryPath("app/telvano"); }

// A display number whose X socket is not taken.
int FreeDisplay() {
  for (int n = 90 + getpid() % 50; n < 200; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return n;
  return -1;
}

TEST(WindowStartup, RunsOnADisplaySavesItsPlacementAndEndsOnSigterm) {
  if (!test::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const int display = FreeDisplay();
  ASSERT_GE(display, 0);
  const std::string displayName = std::string(":").append(std::to_string(display));
  test::TempDir home;
  test::ChildProcess x;
  ASSERT_TRUE(x.Start({"Xvfb", displayName, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                      home / "xvfb.txt"));
  ASSERT_TRUE(test::WaitUntil(
      [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); }, 10s))
      << x.Output();

  // A saved position off the screen comes back onto it.
  test::WriteFile(home / "user.reg",
                  "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\MainWindow]\n\"X\"=\"3000\"\n\"Y\"=\"40\"\n");
  test::ChildProcess phone;
  ASSERT_TRUE(phone.Start({Telvano(), "--audio", "null", "--local-address", "127.0.0.1"}, home / "out.txt",
                          {{"TELVANO_HOME", home.path()},
                           {"DISPLAY", displayName},
                           {"WAYLAND_DISPLAY", ""},
                           {"QT_QPA_PLATFORM", "xcb"}}));
  ASSERT_TRUE(test::WaitUntil([&] { return test::PhoneLogText(home.path()).find("Telvano Run\r\n") != std::string::npos; }, 15s))
      << phone.Output();
  ASSERT_TRUE(test::WaitUntil([&] { return !phone.IsRunning() || std::filesystem::exists(home / "user.reg"); }, 5s));
  EXPECT_TRUE(phone.IsRunning()) << phone.Output();

  phone.Signal(SIGTERM);
  EXPECT_EQ(phone.WaitExit(10s), 0) << phone.Output();
  const std::string hive = test::ReadFile(home / "user.reg");
  const size_t at = hive.find("\"X\"=\"");
  ASSERT_NE(at, std::string::npos) << hive;
  const int savedX = std::stoi(hive.substr(at + 5));
  EXPECT_GE(savedX, 0);
  EXPECT_LE(savedX, 1024 - 332) << "pulled onto the 1024-pixel screen";
  EXPECT_NE(hive.find("\"DoNotDisturb\"=\"0\""), std::string::npos) << "the controller's shut-down ran";
  x.Stop();
}

TEST(WindowStartup, WithoutADisplayItSaysHowToRunHeadless) {
  test::TempDir home;
  test::ChildProcess run;
  ASSERT_TRUE(run.Start({Telvano()}, home / "out.txt",
                        {{"TELVANO_HOME", home.path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}));
  EXPECT_EQ(run.WaitExit(5s), 1);
  EXPECT_NE(run.Output().find("no display"), std::string::npos) << run.Output();
  EXPECT_NE(run.Output().find("telvano --headless"), std::string::npos) << run.Output();
}

}  // namespace
}  // namespace telvano
