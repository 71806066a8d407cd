// Transfers between the headless phone and baresip peers on 127.0.0.1: the
// phone sends a call on to a third party (its REFER, which the peer
// follows), and a peer sends the phone on to a third party (the peer's
// REFER, which the phone follows, NOTIFYing the outcome).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/baresip_peer.h"
#include "e2e/phone_process.h"
#include "support/peers.h"

namespace telvano::e2e {
namespace {

bool HasRun(const std::string& blocks, char c, size_t count) {
  return blocks.find(std::string(count, c)) != std::string::npos;
}

// The phone in a call with B hands B on to C: B follows the REFER and
// calls C, and the phone's call ends.
TEST(TransferBaresip, BlindTransferOutMovesThePeerToTheTarget) {
  if (!test::HaveProgram("baresip")) GTEST_SKIP() << "baresip is not installed";
  PhoneProcess a;
  a.SetAccount("alice", "");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  BaresipPeer b;
  b.SetCallCapacity(2);  // the call with the phone, and the one to C
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  BaresipPeer c;
  ASSERT_TRUE(c.Start(3000)) << c.Output();

  ASSERT_EQ(a.Command({"-dial", b.uri().substr(4)}), 0) << a.lastCommandOutput();
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log() << b.Output();
  ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED"));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(a.Command({"-transfer", c.uri()}), 0) << a.lastCommandOutput();
  ASSERT_TRUE(c.WaitEvent("CALL_ESTABLISHED", 15s)) << a.Log() << b.Output() << c.Output();
  EXPECT_EQ(a.Log().find("Calls joined"), std::string::npos) << "B followed the REFER; no bridge";
  const auto moved = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle, 15s)) << a.Log();
  EXPECT_TRUE(a.WaitLog("Transferring sip call to: " + c.uri()));
  EXPECT_TRUE(a.WaitLog("Call has disconnected"));
  EXPECT_NE(a.Trace().find("Refer-To: <" + c.uri() + ">"), std::string::npos);
  RecordProperty("transfer_to_answer_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(moved).count()));

  // B and C talk to each other without the phone.
  EXPECT_TRUE(test::WaitUntil([&] { return HasRun(Blocks(c.Heard(), 2000, 3000), 'A', 10); }, 10s))
      << Blocks(c.Heard(), 2000, 3000);
  b.HangUp();
  ASSERT_TRUE(c.WaitEvent("CALL_CLOSED"));
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
}

// B, in a call with the phone, refers the phone to C: the phone calls C,
// reports 200 in its NOTIFY and hangs up on B; the phone and C then talk.
TEST(TransferBaresip, PeerReferMovesThePhoneToTheTarget) {
  if (!test::HaveProgram("baresip")) GTEST_SKIP() << "baresip is not installed";
  PhoneProcess a;
  a.SetAccount("alice", "");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  BaresipPeer b;
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  BaresipPeer c;
  ASSERT_TRUE(c.Start(3000)) << c.Output();

  ASSERT_EQ(a.Command({"-dial", b.uri().substr(4)}), 0) << a.lastCommandOutput();
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log() << b.Output();
  ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED"));
  ASSERT_TRUE(b.Send("transfer", c.uri()));
  ASSERT_TRUE(c.WaitEvent("CALL_ESTABLISHED", 15s)) << a.Log() << b.Output() << c.Output();
  ASSERT_TRUE(a.WaitLog("Call transferred", 10s)) << a.Log();
  ASSERT_TRUE(b.WaitEvent("CALL_CLOSED", 15s)) << b.Output();
  const std::string trace = a.Trace();
  EXPECT_NE(trace.find("SIP/2.0 202 Accepted"), std::string::npos);
  EXPECT_NE(trace.find("SIP/2.0 200 OK\r\n", trace.find("NOTIFY ")), std::string::npos) << trace;
  EXPECT_EQ(a.LineOneState(), sip::LineState::kConnected) << "the call goes on with C";

  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(a.Command({"-hangup"}), 0);
  ASSERT_TRUE(c.WaitEvent("CALL_CLOSED"));
  EXPECT_TRUE(HasRun(Blocks(c.Heard(), 1000, 3000), 'A', 10)) << Blocks(c.Heard(), 1000, 3000);
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
}

// B (sipp) answers the phone's call and refuses its REFER with 603; then
// takes the re-INVITE that carries C's session description, answers with
// its own and waits for the BYE. It echoes every RTP packet it gets.
constexpr const char* kReferRefusingPeer = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="refuses REFER, then is bridged">
<recv request="INVITE" crlf="true"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 1 IN IP4 [media_ip]
s=-
c=IN IP4 [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
<recv request="ACK"/>
<recv request="REFER"/>
<send><![CDATA[
SIP/2.0 603 Decline
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<recv request="INVITE"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 2 IN IP4 [media_ip]
s=-
c=IN IP4 [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
<recv request="ACK"/>
<recv request="INVITE"><action>
<ereg regexp="a=sendonly" search_in="body" check_it="true" assign_to="held"/>
</action></recv>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 3 IN IP4 [media_ip]
s=-
c=IN IP4 [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
a=recvonly
]]></send>
<recv request="ACK"/>
<recv request="BYE"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<nop hide="true"><action><log message="[$held]"/></action></nop>
</scenario>
)";

// A peer that refuses REFER: the phone calls C itself and joins the two
// calls' session descriptions, so that C's voice goes straight to B (which
// echoes it back to C) and the phone carries only their signalling. C's
// hold reaches B through the bridge with C's own offer, and B's answer
// travels back; C's hang-up ends the bridge and B's dialog too.
TEST(TransferBaresip, RefusedReferBridgesThePeerWithTheTarget) {
  if (!test::HaveProgram("baresip")) GTEST_SKIP() << "baresip is not installed";
  if (!test::HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
  test::TempDir dir;
  PhoneProcess a;
  a.SetAccount("alice", "");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  BaresipPeer c;
  c.SetNoJitterBuffer();  // its call's sender changes from the phone to B
  ASSERT_TRUE(c.Start(3000)) << c.Output();
  const int sippPort = test::FreeUdpPort();
  const int mediaPort = test::FreeEvenUdpPortPair();
  test::FreeEvenUdpPortPair();
  test::ChildProcess b;
  ASSERT_TRUE(test::StartSipp(b, dir, kReferRefusingPeer, "127.0.0.1:9", sippPort,
                              {"-mp", std::to_string(mediaPort), "-rtp_echo"}, 40));

  ASSERT_EQ(a.Command({"-dial", "bob@127.0.0.1:" + std::to_string(sippPort)}), 0);
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log() << b.Output();
  ASSERT_EQ(a.Command({"-transfer", c.uri()}), 0);
  ASSERT_TRUE(c.WaitEvent("CALL_ESTABLISHED", 15s)) << a.Log() << c.Output();
  ASSERT_TRUE(a.WaitLog("Calls joined", 15s)) << a.Log() << b.Output();
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle)) << a.Log();

  // C hears its own tone, echoed by B: the voice runs between them (the
  // phone's line is idle, its media closed).
  EXPECT_TRUE(test::WaitUntil([&] { return HasRun(Blocks(c.Heard(), 3000, 1000), 'A', 10); }, 10s))
      << Blocks(c.Heard(), 3000, 1000);
  ASSERT_TRUE(c.Send("hold", ""));
  ASSERT_TRUE(a.WaitLog("Call has disconnected"));
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(b.IsRunning()) << "B took the relayed hold: " << b.Output();
  c.HangUp();
  ASSERT_TRUE(c.WaitEvent("CALL_CLOSED"));
  EXPECT_EQ(b.WaitExit(10s), 0) << b.Output();
  EXPECT_TRUE(a.WaitLog("Joined calls ended")) << a.Log();
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
}

// B (sipp) calls the phone and, once answered, refers it to a target
// that never answers, with an escaped Replaces in the Refer-To; it expects
// the NOTIFY to say 503 and ends the call itself later.
std::string ReferringCaller(int targetPort) {
  return std::string(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="refers the phone on">
<send><![CDATA[
INVITE sip:alice@127.0.0.1:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-inv-[call_number]
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:bob@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=bob 1 1 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
<recv response="180" optional="true"/>
<recv response="180" optional="true"/>
<recv response="180" optional="true"/>
<recv response="180" optional="true"/>
<recv response="200"><action>
<ereg regexp="&lt;(sip:[^&gt;]*)&gt;" search_in="hdr" header="Contact:" assign_to="junk,contact"/>
<ereg regexp=".*" search_in="hdr" header="To:" assign_to="ourto"/>
</action></recv>
<send><![CDATA[
ACK [$contact] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To:[$ourto]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
<pause milliseconds="500"/>
<send><![CDATA[
REFER [$contact] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To:[$ourto]
Call-ID: [call_id]
CSeq: 2 REFER
Contact: <sip:bob@[local_ip]:[local_port]>
Refer-To: <sip:carol@127.0.0.1:)") +
         std::to_string(targetPort) + R"(?Replaces=abc%40h%3Bto-tag%3D7%3Bfrom-tag%3D9>
Referred-By: <sip:bob@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="202"/>
<recv request="NOTIFY"><action>
<ereg regexp="SIP/2.0 503 Service Unavailable" search_in="body" check_it="true" assign_to="frag"/>
</action></recv>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<pause milliseconds="1500"/>
<send><![CDATA[
BYE [$contact] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To:[$ourto]
Call-ID: [call_id]
CSeq: 3 BYE
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200"/>
<nop hide="true"><action><log message="[$junk][$frag]"/></action></nop>
</scenario>
)";
}

// The phone follows a REFER whose target carries an escaped Replaces: its
// INVITE holds the unescaped value; the target never answers, so the
// NOTIFY says 503 and the call with the referrer goes on.
TEST(TransferBaresip, ReferToAnAbsentTargetNotifies503AndKeepsTheCall) {
  if (!test::HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
  test::TempDir dir;
  PhoneProcess a;
  a.SetAccount("alice", "");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  const int absent = test::FreeUdpPort();
  const int sippPort = test::FreeUdpPort();
  const int mediaPort = test::FreeEvenUdpPortPair();
  test::FreeEvenUdpPortPair();
  test::ChildProcess b;
  ASSERT_TRUE(test::StartSipp(b, dir, ReferringCaller(absent), "127.0.0.1:" + std::to_string(a.sipPort()), sippPort,
                              {"-mp", std::to_string(mediaPort), "-rtp_echo", "-m", "1"}, 40));
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kRinging)) << a.Log() << b.Output();
  ASSERT_EQ(a.Command({"-answer"}), 0);
  ASSERT_TRUE(a.WaitLog("Call transfer requested to: <sip:carol@127.0.0.1:" + std::to_string(absent) + ">"))
      << a.Log();
  ASSERT_TRUE(a.WaitLog("Error call attempt timed-out.", 10s)) << a.Log();
  EXPECT_EQ(b.WaitExit(15s), 0) << b.Output();
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle)) << a.Log();
  const std::string trace = a.Trace();
  const size_t invite = trace.find("INVITE sip:carol@127.0.0.1:" + std::to_string(absent));
  ASSERT_NE(invite, std::string::npos) << trace;
  EXPECT_NE(trace.find("Replaces: abc@h;to-tag=7;from-tag=9\r\n", invite), std::string::npos)
      << trace.substr(invite, 900);
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
}

// Attended transfer on one account at Kamailio: the phone talks to B on
// line 1, holds it and calls C on line 2, then joins the two. It sends C one
// REFER whose Refer-To names B with the escaped Replaces of line 1's
// dialog; C's INVITE with Replaces reaches B through Kamailio and takes the
// phone's place, and both of the phone's calls end.
TEST(TransferBaresip, AttendedTransferOnOneAccountRefersWithReplaces) {
  if (!test::HaveProgram("kamailio")) GTEST_SKIP() << "kamailio is not installed";
  if (!test::HaveProgram("baresip")) GTEST_SKIP() << "baresip is not installed";
  test::TempDir dir;
  test::KamailioServer kamailio(dir);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}, {"bob", "bobpw"}, {"carol", "carolpw"}})) << kamailio.Log();
  PhoneProcess a;
  a.SetAccount("alice", kamailio.address(), "alicepw");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  BaresipPeer b;
  b.RegisterAt(kamailio.address(), "bobpw", "bob");
  b.SetCallCapacity(2);
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  BaresipPeer c;
  c.RegisterAt(kamailio.address(), "carolpw", "carol");
  c.SetCallCapacity(2);  // its call with the phone, then the one to B
  ASSERT_TRUE(c.Start(3000)) << c.Output();
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return !kamailio.Contacts("alice").empty() && !kamailio.Contacts("bob").empty() &&
               !kamailio.Contacts("carol").empty();
      },
      10s))
      << kamailio.DumpLocation();

  ASSERT_EQ(a.Command({"-dial", "bob"}), 0);
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log() << b.Output();
  ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED"));
  ASSERT_EQ(a.Command({"-consult", "carol"}), 0);
  ASSERT_TRUE(c.WaitEvent("CALL_ESTABLISHED", 15s)) << a.Log() << c.Output();
  ASSERT_TRUE(a.WaitLog(std::string("Line 2: ") + HeadlessView::StateName(sip::LineState::kConnected))) << a.Log();
  ASSERT_EQ(a.Command({"-join"}), 0);

  // B gets C's call in place of the phone's.
  ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED", 15s)) << a.Log() << b.Output() << c.Output();
  ASSERT_TRUE(a.WaitLog(std::string("Line 2: ") + HeadlessView::StateName(sip::LineState::kIdle), 15s)) << a.Log();
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle, 15s)) << a.Log();
  const std::string trace = a.Trace();
  const size_t refer = trace.find("REFER sip:");
  ASSERT_NE(refer, std::string::npos) << a.Log() << trace;
  EXPECT_NE(trace.find("Refer-To: <sip:bob@" + kamailio.address() + "?Replaces=", refer), std::string::npos)
      << trace.substr(refer, 900);
  EXPECT_EQ(trace.find("REFER ", refer + 1), std::string::npos) << "one REFER";
  EXPECT_EQ(trace.find("INVITE sip:", refer), std::string::npos) << "no bridge";

  std::this_thread::sleep_for(2500ms);
  c.HangUp();
  ASSERT_TRUE(b.WaitEvent("CALL_CLOSED", 10s)) << b.Output();
  EXPECT_TRUE(HasRun(Blocks(b.Heard(), 3000, 2000), 'A', 10)) << Blocks(b.Heard(), 3000, 2000);
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
}

// Joining two calls on lines with different accounts bridges them: the
// phone re-INVITEs C for a fresh offer, gives it to the held B and B's
// answer back to C, so that B and C hear each other directly while the
// phone's lines are idle; B's hang-up ends the bridge and C's call.
TEST(TransferBaresip, JoinAcrossAccountsBridgesTheTwoCalls) {
  if (!test::HaveProgram("baresip")) GTEST_SKIP() << "baresip is not installed";
  PhoneProcess a;
  a.SetAccount("alice", "");
  a.settings().WriteUserInt("Line2", "UseDefault", 0);
  a.settings().WriteUserText("Line2", "UserName", "alice2");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  BaresipPeer b;
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  BaresipPeer c;
  c.SetNoJitterBuffer();  // its call's sender changes from the phone to B
  ASSERT_TRUE(c.Start(3000)) << c.Output();

  ASSERT_EQ(a.Command({"-dial", b.uri().substr(4)}), 0);
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log();
  ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED"));
  ASSERT_EQ(a.Command({"-consult", c.uri().substr(4)}), 0);
  ASSERT_TRUE(c.WaitEvent("CALL_ESTABLISHED", 15s)) << a.Log();
  ASSERT_TRUE(a.WaitLog(std::string("Line 2: ") + HeadlessView::StateName(sip::LineState::kConnected))) << a.Log();
  ASSERT_EQ(a.Command({"-join"}), 0);
  ASSERT_TRUE(a.WaitLog("Calls joined", 15s)) << a.Log();
  ASSERT_TRUE(a.WaitLog(std::string("Line 2: ") + HeadlessView::StateName(sip::LineState::kIdle))) << a.Log();
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle)) << a.Log();
  EXPECT_EQ(a.Trace().find("REFER "), std::string::npos) << "no REFER across accounts";

  // C hears B's tone once the bridge carries their session descriptions
  // (B's own recording ended when it was put on hold; the other direction
  // is heard through sipp's echo in RefusedReferBridgesThePeerWithTheTarget).
  EXPECT_TRUE(test::WaitUntil([&] { return HasRun(Blocks(c.Heard(), 2000, 1000), 'A', 10); }, 15s))
      << Blocks(c.Heard(), 2000, 1000);
  b.HangUp();
  ASSERT_TRUE(c.WaitEvent("CALL_CLOSED", 10s)) << a.Log();
  EXPECT_TRUE(a.WaitLog("Joined calls ended")) << a.Log();
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
}

}  // namespace
}  // namespace telvano::e2e
