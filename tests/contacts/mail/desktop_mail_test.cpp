// The desktop mail path: a stand-in xdg-email first on PATH records the
// argument vector it was started with, one argument per line, so what
// arrives shows whether a shell ever came between.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "contacts/mail/mail_sender.h"
#include "platform/shell/desktop_mail.h"
#include "support/test_env.h"

namespace telvano::mail {
namespace {

using telvano::test::TempDir;

class StandInMailProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string program = dir_ / "xdg-email";
    // Arguments are written NUL-separated; a run's end is marked by "--end".
    telvano::test::WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"" + log() +
                                          "\"\nprintf -- '--end\\0' >> \"" + log() + "\"\nexit ${STAND_IN_EXIT:-0}\n");
    chmod(program.c_str(), 0755);
    oldPath_ = std::getenv("PATH");
    setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
  std::string log() const { return dir_ / "argv"; }
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs(1);
    std::string text = telvano::test::ReadFile(log());
    for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
      std::string arg = text.substr(at, end - at);
      if (arg == "--end") {
        runs.emplace_back();
      } else {
        runs.back().push_back(arg);
      }
    }
    runs.pop_back();
    return runs;
  }

  TempDir dir_;
  std::string oldPath_;
};

TEST_F(StandInMailProgram, SubjectBodyAndAttachmentArriveAsSeparateArguments) {
  std::string subject = "Call $(touch pwned) `id`; rm -rf ~ | \"quoted\" 'single' & > out";
  std::string body = "Line one\nLine two with $HOME and *";
  std::string attachment = dir_ / "my recording; $(x).wav";
  telvano::test::WriteFile(attachment, "RIFF");
  MailMessage message{"bob@example.org, \"Doe, Jane\" <jane@example.org>", subject, body, {attachment}, ""};
  EXPECT_EQ(SendWithDesktopMail(message), MailResult::kSent);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);  // one message per address
  std::vector<std::string> common = {"--subject", subject, "--body", body, "--attach", attachment};
  auto first = common;
  first.push_back("bob@example.org");
  auto second = common;
  second.push_back("Doe, Jane");
  EXPECT_EQ(runs[0], first);
  EXPECT_EQ(runs[1], second);
  EXPECT_FALSE(std::ifstream(dir_ / "pwned").good());
}

TEST_F(StandInMailProgram, FailureOfTheLastRunAndBadAddressesCount) {
  setenv("STAND_IN_EXIT", "3", 1);
  EXPECT_EQ(SendWithDesktopMail({"bob@example.org", "s", "", {}, ""}), MailResult::kFailed);
  unsetenv("STAND_IN_EXIT");
  // An address that would read as an option is never passed.
  EXPECT_EQ(SendWithDesktopMail({"--utf8", "s", "", {}, ""}), MailResult::kFailed);
  EXPECT_EQ(SendWithDesktopMail({"", "s", "", {}, ""}), MailResult::kFailed);
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0], (std::vector<std::string>{"--subject", "s", "bob@example.org"}));
  EXPECT_TRUE(platform::DesktopMailAvailable());
  EXPECT_FALSE(platform::DesktopMailAvailable("no-such-mail-program-here"));
}

}  // namespace
}  // namespace telvano::mail
