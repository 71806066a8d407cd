// The test peers themselves work here: Kamailio registers a sipp client
// with digest authentication and shows it in its location table.
#include <gtest/gtest.h>

#include "support/peers.h"

namespace telvano::test {
namespace {

const char* kRegisterScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register with digest">
<send retrans="500"><![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: <sip:alice@[remote_ip]:[remote_port]>;tag=[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:alice@[local_ip]:[local_port]>
Max-Forwards: 70
Expires: 60
Content-Length: 0

]]></send>
<recv response="401" auth="true"/>
<send retrans="500"><![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: <sip:alice@[remote_ip]:[remote_port]>;tag=[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 2 REGISTER
Contact: <sip:alice@[local_ip]:[local_port]>
[authentication username=alice password=alicepw]
Max-Forwards: 70
Expires: 60
Content-Length: 0

]]></send>
<recv response="200"/>
</scenario>
)";

TEST(TestPeers, KamailioRegistersASippClientWithDigest) {
  TempDir dir;
  KamailioServer kamailio(dir);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}})) << kamailio.Log();
  int sippPort = FreeUdpPort();
  SippRun run = RunSipp(dir, kRegisterScenario, kamailio.address(), sippPort);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  auto contacts = kamailio.Contacts("alice");
  ASSERT_EQ(contacts.size(), 1u) << kamailio.DumpLocation();
  EXPECT_EQ(contacts[0], "sip:alice@127.0.0.1:" + std::to_string(sippPort));
}

}  // namespace
}  // namespace telvano::test
