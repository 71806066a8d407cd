/*
 * Runs OpenWithDesktop against a small script that writes down its arguments, then reads the
 * record to see that the target arrived whole. A target that is empty or looks like an option, and
 * a program that is missing, have to give false.
 */
#include "platform/shell/open_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.h"

namespace telvano {
namespace {

TEST(OpenWithDesktop, PassesTheTargetAsOneArgumentWithoutAShell) {
  test::TempDir dir;
  const std::string program = dir / "fake-open";
  const std::string record = dir / "args";
  // Writes each argument on its own line.
  test::WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n");
  ASSERT_EQ(chmod(program.c_str(), 0700), 0);
  // In a shell the semicolon would end the command and $(id) would be expanded; the touch would
  // then create the file looked for below.
  const std::string target = "https://example.net/a b;touch " + dir.path() + "/pwned $(id)";
  ASSERT_TRUE(platform::OpenWithDesktop(target, program));
  ASSERT_TRUE(test::WaitUntil([&] { return !test::ReadFile(record).empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(test::ReadFile(record), target + "\n");
  struct stat st;
  EXPECT_NE(stat((dir / "pwned").c_str(), &st), 0);

  EXPECT_FALSE(platform::OpenWithDesktop("", program));
  EXPECT_FALSE(platform::OpenWithDesktop("--help", program));  // would read as an option
  EXPECT_FALSE(platform::OpenWithDesktop("x", dir / "missing-program"));
}

}  // namespace
}  // namespace telvano
