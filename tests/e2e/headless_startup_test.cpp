#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/phone_logs.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace std::chrono_literals;

std::string Telvano() { return test::BinaryPath("app/telvano"); }

TEST(HeadlessStartup, LogsRunAndExitsCleanlyOnTerminationSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    test::TempDir home;
    test::ChildProcess phone;
    ASSERT_TRUE(phone.Start({Telvano(), "--headless", "--audio", "null", "--local-address", "127.0.0.1"}, home / "out.txt", {{"TELVANO_HOME", home.path()}}));
    ASSERT_TRUE(test::WaitUntil([&] { return test::PhoneLogText(home.path()).find("Telvano Run\r\n") != std::string::npos; }, 10s))
        << phone.Output();
    EXPECT_TRUE(phone.IsRunning());
    auto before = std::chrono::steady_clock::now();
    phone.Signal(sig);
    EXPECT_EQ(phone.WaitExit(5s), 0) << phone.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    std::string log = test::PhoneLogText(home.path());
    // "HH:MM:SS Telvano Run" CR LF
    ASSERT_GE(log.size(), 22u);
    EXPECT_EQ(std::string({log[2], log[5]}), "::");
    // The first line; the SIP engine's lines follow it.
    EXPECT_EQ(log.substr(8, 14), " Telvano Run\r\n");
  }
}

struct CommandLineCase {
  std::vector<std::string> args;
  int status;
  const char* output;  // expected in stdout or stderr
};

TEST(HeadlessStartup, CommandLineAnswers) {
  const CommandLineCase cases[] = {
      {{"--version"}, 0, "Telvano 2.02\n"},
      {{"--help"}, 0, "-dial"},
      {{"--help"}, 0, "handed to the running phone"},
      {{"--frobnicate"}, 2, "unknown option '--frobnicate'"},
      {{"--audio", "alsa", "--headless"}, 2, "unknown audio backend 'alsa'"},
      {{"--local-address"}, 2, "--local-address needs an address"},
      {{"-dial", "123"}, 1, "no display to show the phone window on"},
      {{}, 1, "--headless"},
  };
  for (const CommandLineCase& c : cases) {
    test::TempDir home;
    test::ChildProcess run;
    std::vector<std::string> argv{Telvano()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // No display, so that the run without arguments does not open a window.
    ASSERT_TRUE(run.Start(argv, home / "out.txt",
                          {{"TELVANO_HOME", home.path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}));
    EXPECT_EQ(run.WaitExit(5s), c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_NE(run.Output().find(c.output), std::string::npos) << run.Output();
  }
}

std::vector<std::string> HeadlessArgs() {
  return {Telvano(), "--headless", "--audio", "null", "--local-address", "127.0.0.1"};
}

// A FIFO where the settings file belongs: the phone says so and exits at
// once instead of waiting for a writer for ever.
TEST(HeadlessStartup, SettingsFileThatIsAFifoStopsTheStartWithAMessage) {
  test::TempDir home;
  ASSERT_EQ(mkfifo((home / "user.reg").c_str(), 0600), 0);
  test::ChildProcess phone;
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(phone.Start(HeadlessArgs(), home / "out.txt", {{"TELVANO_HOME", home.path()}}));
  EXPECT_EQ(phone.WaitExit(5s), 1) << phone.Output();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_NE(phone.Output().find("telvano: cannot use the settings file " + home / "user.reg" +
                                ": it is a FIFO, not a regular file."),
            std::string::npos)
      << phone.Output();
}

// A settings file over the size limit: the phone runs as on a first start,
// says why in its log, and leaves the file exactly as it was.
TEST(HeadlessStartup, OversizeSettingsFileIsReportedAndNeverWritten) {
  test::TempDir home;
  const std::string hive = home / "user.reg";
  test::WriteFile(hive, "REGEDIT4\n\n");
  ASSERT_EQ(truncate(hive.c_str(), 17 * 1024 * 1024), 0);
  struct stat before;
  ASSERT_EQ(stat(hive.c_str(), &before), 0);
  test::ChildProcess phone;
  ASSERT_TRUE(phone.Start(HeadlessArgs(), home / "out.txt", {{"TELVANO_HOME", home.path()}}));
  ASSERT_TRUE(test::WaitUntil(
      [&] { return test::PhoneLogText(home.path()).find("Telvano Run\r\n") != std::string::npos; }, 10s))
      << phone.Output();
  EXPECT_EQ(phone.Stop(), 0) << phone.Output();
  EXPECT_NE(test::PhoneLogText(home.path()).find("Settings file larger than 16 MB, not used: " + hive + "\r\n"),
            std::string::npos);
  struct stat after;
  ASSERT_EQ(stat(hive.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace
}  // namespace telvano
