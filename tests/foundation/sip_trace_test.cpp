#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/sip_trace.h"
#include "support/test_env.h"

namespace telvano {
namespace {

TEST(SipTrace, WritesDatagramsWithSeparatorsAndRollsDaily) {
  test::TempDir dir;
  ManualClock clock(1000, 1767225600 + 3600 * 23 + 59 * 60 + 58);  // 2026-01-01 23:59:58 UTC
  SipTrace trace(clock, dir.path());
  trace.Sent("1.2.3.4:5060", "OPTIONS x");  // off: nothing
  trace.SetEnabled(true);
  trace.Sent("1.2.3.4:5060", "OPTIONS sip:a SIP/2.0\r\n\r\n");
  trace.Received("5.6.7.8:5069", "SIP/2.0 200 OK\r\n\r\n");
  trace.Line("NAT Keep Alive Packet Sent to stun.example.org\r\n");
  std::string day1 = test::ReadFile(dir / "2026-01-01 Telvano SipTrace.txt");
  EXPECT_EQ(day1,
            "23:59:58 UDP Packet Sent to 1.2.3.4:5060 " + std::string(33, '>') +
                "\r\nOPTIONS sip:a SIP/2.0\r\n\r\n\r\n" + std::string(64, '-') + "\r\n\r\n" +
                "23:59:58 UDP Packet Received from 5.6.7.8:5069 " + std::string(39, '<') +
                "\r\nSIP/2.0 200 OK\r\n\r\n\r\n" + std::string(64, '-') + "\r\n\r\n" +
                "23:59:58 NAT Keep Alive Packet Sent to stun.example.org\r\n");
  clock.Advance(3000);
  trace.Line("next day\r\n");
  EXPECT_EQ(test::ReadFile(dir / "2026-01-02 Telvano SipTrace.txt"), "00:00:01 next day\r\n");

  // Switching off and on again starts the day's file anew.
  trace.SetEnabled(false);
  trace.Line("lost\r\n");
  trace.SetEnabled(true);
  EXPECT_FALSE(trace.IsAudioOn());
  trace.SetAudioEnabled(true);
  EXPECT_TRUE(trace.IsAudioOn());
  trace.Line("again\r\n");
  EXPECT_EQ(test::ReadFile(dir / "2026-01-02 Telvano SipTrace.txt"), "00:00:01 again\r\n");
}

// The trace holds digest answers: only the user may read it, whatever the
// umask, and an older world-readable file of that name is narrowed. A link
// at the trace's path is not followed (opening truncates the file).
TEST(SipTrace, FileIsPrivateAndALinkIsNotFollowed) {
  test::TempDir dir;
  ManualClock clock(1000, 1767225600);
  const std::string path = dir / "2026-01-01 Telvano SipTrace.txt";
  struct stat st;
  const mode_t oldMask = umask(0);
  for (bool existed : {false, true}) {
    if (existed) {
      test::WriteFile(path, "old");
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
    SipTrace trace(clock, dir.path());
    trace.SetEnabled(true);
    trace.Line("x\r\n");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << existed;
    EXPECT_EQ(test::ReadFile(path), "00:00:00 x\r\n");
  }
  umask(oldMask);
  ASSERT_EQ(unlink(path.c_str()), 0);
  test::WriteFile(dir / "other", "keep");
  ASSERT_EQ(symlink((dir / "other").c_str(), path.c_str()), 0);
  SipTrace trace(clock, dir.path());
  trace.SetEnabled(true);
  trace.Line("x\r\n");
  EXPECT_EQ(test::ReadFile(dir / "other"), "keep");
}

}  // namespace
}  // namespace telvano
