// A headless phone with a short ring limit against sipp callers that never
// CANCEL: six calls from a caller that goes away take the six lines, which
// are given back once the limit has passed (480, then the wait for an ACK
// that never comes); each such call counts as missed, and a seventh call
// rings again and gets its 480 on the wire.

#include <gtest/gtest.h>

#include <string>

#include "e2e/phone_process.h"
#include "support/peers.h"

namespace telvano::e2e {
namespace {

std::string CallerScenario(const std::string& afterInvite) {
  return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller">
<send retrans="500"><![CDATA[
INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-ring-[call_number]
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:bob@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

]]></send>
)" + afterInvite + "</scenario>\n";
}

const std::string kAck = R"(<send><![CDATA[
ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-ring-[call_number]
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
)";

TEST(RingLimit, CallersThatVanishLoseTheLinesAfterTheLimit) {
  if (!test::HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
  test::TempDir dir;
  PhoneProcess phone;
  phone.SetAccount("alice", "");
  phone.settings().WriteUserInt("Settings", "RingTimeout", 3);
  ASSERT_TRUE(phone.Start(1000)) << phone.Output();
  const std::string target = "127.0.0.1:" + std::to_string(phone.sipPort());

  // Six calls that ring once, after which their caller is gone.
  test::SippRun six = test::RunSipp(dir, CallerScenario("<recv response=\"180\"/>\n"), target, 0,
                                    {"-m", "6", "-l", "6", "-r", "20"}, 15s);
  ASSERT_EQ(six.exitCode, 0) << six.output << six.errors;
  ASSERT_TRUE(phone.WaitLog("Line 6: ringing")) << phone.Log();
  // Every line is taken: the next caller hears busy.
  test::SippRun busy = test::RunSipp(dir, CallerScenario("<recv response=\"486\"/>\n" + kAck), target, 0, {}, 10s);
  EXPECT_EQ(busy.exitCode, 0) << busy.output << busy.errors;

  // 3 s of ringing, then 480 and 8 s without an ACK: the lines come back.
  ASSERT_TRUE(phone.WaitLog("Balloon: You have 6 missed call(s).", 25s)) << phone.Log();
  const std::string log = phone.Log();
  size_t rejected = 0;
  for (size_t at = log.find("Unanswered call rejected after 3 seconds"); at != std::string::npos;
       at = log.find("Unanswered call rejected after 3 seconds", at + 1)) {
    ++rejected;
  }
  EXPECT_EQ(rejected, 6u) << log;

  // A seventh call rings and is refused with 480, which it acknowledges.
  test::SippRun seventh =
      test::RunSipp(dir,
                    CallerScenario("<recv response=\"180\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
                                   "<recv response=\"480\" timeout=\"10000\"/>\n" + kAck),
                    target, 0, {}, 20s);
  EXPECT_EQ(seventh.exitCode, 0) << seventh.output << seventh.errors;
  EXPECT_TRUE(phone.WaitLog("Balloon: You have 7 missed call(s).")) << phone.Log();
  EXPECT_EQ(phone.Terminate(), 0) << phone.Output();
}

}  // namespace
}  // namespace telvano::e2e
