// The call flows against a fake transport on the manual clock: every
// protocol time-out runs in simulated time.

#include <gtest/gtest.h>

#include "sip/call/call_fakes.h"
#include "sip/call/call_flows.h"
#include "sip/message/sip_uri.h"

namespace telvano::sip::test {
namespace {

std::string HeaderOf(const SentDatagram& d, const std::string& name) {
  std::optional<SipMessage> m = d.Parsed();
  return m ? std::string(HeaderFull(*m, name)) : std::string();
}
std::string RequestUriOf(const SentDatagram& d) {
  std::optional<SipMessage> m = d.Parsed();
  return m ? std::string(m->requestUri) : std::string();
}
std::string TagOf(const std::string& nameAddress) {
  return std::string(ParseNameAddress(nameAddress).params.Get("tag"));
}

class CallFlowTest : public ::testing::Test {
 protected:
  CallFlowTest() : clock(1000123), transport(clock), closer(transport), line(transport, closer) {}

  void Outgoing(const std::string& target = "<sip:bob@127.0.0.1>") {
    line.dialog() = NewOutgoingDialog(transport, target, line.account_);
  }
  // Advances the clock by `ms` once the flow waits, then waits for the
  // `count`th datagram.
  void StepUntilSent(int64_t ms, size_t count) {
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(ms);
    ASSERT_TRUE(transport.WaitSent(count)) << "no datagram " << count;
  }
  int64_t Since(int64_t start, size_t i) { return transport.At(i).at - start; }

  ManualClock clock;
  FakeTransport transport;
  DialogCloser closer;
  TestLine line;
};

TEST_F(CallFlowTest, InviteWithoutAnyAnswerIsResentEvery500msAndGivenUpAfter5s) {
  Outgoing();
  int64_t start = clock.NowMs();
  FlowThread flow([&] { return PlaceCall(line, false, {}, true) ? 1 : 0; });
  ASSERT_TRUE(transport.WaitSent(1));
  for (size_t i = 1; i < 10; ++i) StepUntilSent(500, i + 1);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(500);
  ASSERT_EQ(flow.Join(), 0);
  std::vector<SentDatagram> invites = transport.SentStarting("INVITE ");
  ASSERT_EQ(invites.size(), 10u);
  for (size_t i = 0; i < invites.size(); ++i) {
    EXPECT_EQ(invites[i].at - start, static_cast<int64_t>(i) * 500);
    EXPECT_EQ(invites[i].text, invites[0].text) << "a retransmission is the same request";
  }
  EXPECT_TRUE(transport.Logged("Error call attempt timed-out."));
  EXPECT_TRUE(transport.Logged("The server is not replying."));
  EXPECT_EQ(line.dialog(), nullptr);
  EXPECT_EQ(closer.JobCount(), 1u);
  EXPECT_TRUE(transport.SentStarting("CANCEL ").empty()) << "nothing to cancel without a provisional";
}

TEST_F(CallFlowTest, TryingThenSilenceEndsAfter120sWithCancel) {
  Outgoing();
  int64_t start = clock.NowMs();
  FlowThread flow([&] { return PlaceCall(line, false, {}, true) ? 1 : 0; });
  ASSERT_TRUE(transport.WaitSent(1));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(0).text, 100, "Trying")));
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(116000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(flow.done()) << "a provisional response extends the limit past 5 s";
  while (!flow.done() && clock.NowMs() - start < 130000) {
    clock.WaitForWaiters(1, 200);
    clock.Advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_GE(clock.NowMs() - start, 120000);
  EXPECT_LE(clock.NowMs() - start, 124000);
  EXPECT_EQ(transport.SentStarting("INVITE ").size(), 1u) << "no resend after a provisional";
  EXPECT_TRUE(transport.Logged("Error call attempt timed-out."));
  std::vector<SentDatagram> cancels = transport.SentStarting("CANCEL ");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(HeaderOf(cancels[0], "CSeq").substr(0, HeaderOf(cancels[0], "CSeq").find(' ')),
            HeaderOf(transport.At(0), "CSeq").substr(0, HeaderOf(transport.At(0), "CSeq").find(' ')));
}

TEST_F(CallFlowTest, RedirectTriesHighestQFirstWithNewIdentifiersAndNoTargetTwice) {
  Outgoing();
  FlowThread flow([&] { return PlaceCall(line, false, {}, true) ? 1 : 0; });
  ASSERT_TRUE(transport.WaitSent(1));
  SentDatagram first = transport.At(0);
  ASSERT_TRUE(transport.Inject(ResponseTo(first.text, 302, "Moved Temporarily",
                                          "Contact: <sip:low@127.0.0.1>;q=0.3, <sip:high@127.0.0.1>;q=0.9\r\n")));
  ASSERT_TRUE(transport.WaitSent(3));
  EXPECT_EQ(transport.At(1).Method(), "ACK");
  EXPECT_EQ(RequestUriOf(transport.At(2)), "sip:high@127.0.0.1");
  EXPECT_NE(HeaderOf(transport.At(2), "Call-ID"), HeaderOf(first, "Call-ID"));
  EXPECT_NE(TagOf(HeaderOf(transport.At(2), "From")), TagOf(HeaderOf(first, "From")));
  EXPECT_NE(TagOf(HeaderOf(transport.At(2), "From")), "");
  EXPECT_EQ(HeaderOf(transport.At(2), "To"), "<sip:bob@127.0.0.1>");

  // The second target redirects back to the first and to the one still listed.
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(2).text, 302, "Moved Temporarily",
                                          "Contact: <sip:bob@127.0.0.1>, <sip:high@127.0.0.1>\r\n"
                                          "m: <sip:low@127.0.0.1>;q=1\r\n")));
  ASSERT_TRUE(transport.WaitSent(5));
  EXPECT_EQ(RequestUriOf(transport.At(4)), "sip:low@127.0.0.1");
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(4).text, 486, "Busy Here")));
  ASSERT_EQ(flow.Join(), 0);
  std::vector<SentDatagram> invites = transport.SentStarting("INVITE ");
  ASSERT_EQ(invites.size(), 3u);
  EXPECT_TRUE(transport.Logged("Error returned: Busy Here"));
  EXPECT_EQ(transport.SentStarting("ACK ").size(), 3u);
  EXPECT_EQ(closer.JobCount(), 3u);
}

TEST_F(CallFlowTest, AnsweredCallTakesRouteSetTargetAndTagsAndAcknowledges) {
  Outgoing();
  FlowThread flow([&] { return PlaceCall(line, false, {}, true) ? 1 : 0; });
  ASSERT_TRUE(transport.WaitSent(1));
  std::string invite = transport.At(0).text;
  ASSERT_TRUE(transport.Inject(ResponseTo(invite, 180, "Ringing")));
  std::string ok = ResponseTo(invite, 200, "OK",
                              "Record-Route: <sip:10.0.0.1;lr>, <sip:10.0.0.2;lr>\r\n"
                              "Record-Route: <sip:10.0.0.3;lr>\r\nContact: <sip:bob@10.0.0.9:5070>\r\n",
                              kPeerSdp);
  ok.replace(ok.find("Telvano 2.02"), 12, "Gigaset C470");
  ASSERT_TRUE(transport.Inject(ok));
  ASSERT_EQ(flow.Join(), 1);
  EXPECT_EQ(line.states, std::vector<int>{kLineRemoteRinging});
  Dialog& d = *line.dialog();
  EXPECT_TRUE(d.established);
  EXPECT_EQ(d.routeSet, "<sip:10.0.0.3;lr>,<sip:10.0.0.2;lr>,<sip:10.0.0.1;lr>");
  EXPECT_FALSE(d.routeIsPreloaded);
  EXPECT_EQ(d.remoteTarget, "sip:bob@10.0.0.9:5070");
  EXPECT_EQ(TagOf(d.remoteTo), "peer1");
  EXPECT_EQ(d.flags & kDialogNoLivenessProbe, kDialogNoLivenessProbe);
  EXPECT_EQ(line.Media().remotePort, 40000);
  EXPECT_EQ(line.mediaApplied, 1);
  std::vector<SentDatagram> acks = transport.SentStarting("ACK ");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(RequestUriOf(acks[0]), "sip:bob@10.0.0.9:5070");
  EXPECT_EQ(HeaderOf(acks[0], "Route"), d.routeSet);
  EXPECT_NE(HeaderOf(acks[0], "Via"), HeaderOf(transport.At(0), "Via")) << "a 2xx ACK has a new branch";
  EXPECT_EQ(acks[0].destination, (Endpoint{0x0a000003, 5060}));
}

TEST_F(CallFlowTest, ChallengedInviteIsResentWithCredentialsNewCseqAndBranch) {
  Outgoing();
  FlowThread flow([&] { return PlaceCall(line, false, {}, true) ? 1 : 0; });
  ASSERT_TRUE(transport.WaitSent(1));
  std::string invite = transport.At(0).text;
  ASSERT_TRUE(transport.Inject(ResponseTo(invite, 407, "Proxy Authentication Required",
                                          "Proxy-Authenticate: Digest realm=\"test\", nonce=\"abc\"\r\n")));
  ASSERT_TRUE(transport.WaitSent(3));
  SentDatagram ack = transport.At(1);
  SentDatagram second = transport.At(2);
  EXPECT_EQ(ack.Method(), "ACK");
  EXPECT_EQ(second.Method(), "INVITE");
  EXPECT_NE(second.text.find("Proxy-Authorization: Digest username=\"alice\",realm=\"test\",nonce=\"abc\""),
            std::string::npos);
  EXPECT_NE(HeaderOf(second, "Via"), HeaderOf(transport.At(0), "Via"));
  int firstCseq = std::stoi(HeaderOf(transport.At(0), "CSeq"));
  EXPECT_EQ(std::stoi(HeaderOf(second, "CSeq")), firstCseq + 1);
  // The same credentials rejected again: the call fails.
  ASSERT_TRUE(transport.Inject(ResponseTo(second.text, 407, "Proxy Authentication Required",
                                          "Proxy-Authenticate: Digest realm=\"test\", nonce=\"abc\"\r\n")));
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_TRUE(transport.Logged("Authorization failed for server"));
}

TEST_F(CallFlowTest, HangUpWhileCallingIsAbandonedAndCancelledByTheCloser) {
  Outgoing();
  FlowThread flow([&] { return PlaceCall(line, false, {}, true) ? 1 : 0; });
  ASSERT_TRUE(transport.WaitSent(1));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(0).text, 180, "Ringing")));
  ASSERT_TRUE(clock.WaitForWaiters(1));
  line.Give(kCommandHangUp);
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_TRUE(transport.Logged("Call initiate attempt abandoned"));
  EXPECT_EQ(transport.SentStarting("CANCEL ").size(), 1u);
}

// Ringing: 180 at every 2 s boundary with the ring number, then a CANCEL.
TEST_F(CallFlowTest, RingingSends180Every2sAndCancelGives200Then487) {
  std::string inviteText =
      "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKpeer\r\n"
      "From: <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: ring-1\r\n"
      "CSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:5060>\r\nContent-Length: 0\r\n\r\n";
  line.SetPendingInvite(inviteText);
  line.dialog() = NewIncomingDialog(transport, *line.PendingInvite(), line.account_);
  int64_t start = clock.NowMs();
  FlowThread flow([&] { return RingAndAnswer(line) ? 1 : 0; });
  ASSERT_TRUE(transport.WaitSent(1));
  StepUntilSent(2000, 2);
  StepUntilSent(2000, 3);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_EQ(line.ringNumber, 3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(transport.At(i).text.rfind("SIP/2.0 180 Ringing", 0), 0u);
    EXPECT_EQ(Since(start, i), static_cast<int64_t>(i) * 2000);
  }
  EXPECT_EQ(transport.At(0).text.find("Contact:"), std::string::npos);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  std::string cancel = inviteText;
  cancel.replace(0, 6, "CANCEL");
  cancel.replace(cancel.find("1 INVITE"), 8, "1 CANCEL");
  ASSERT_TRUE(transport.Inject(cancel));
  ASSERT_TRUE(transport.WaitSent(5));
  EXPECT_EQ(transport.At(3).text.rfind("SIP/2.0 200 OK", 0), 0u);
  EXPECT_NE(transport.At(3).text.find("CSeq: 1 CANCEL"), std::string::npos);
  EXPECT_EQ(transport.At(4).text.rfind("SIP/2.0 487 Request Terminated", 0), 0u);
  std::string ack = inviteText;
  ack.replace(0, 6, "ACK");
  ack.replace(ack.find("1 INVITE"), 8, "1 ACK");
  ASSERT_TRUE(transport.Inject(ack));
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_TRUE(transport.Logged("Incoming SIP call"));
}

// Answering an INVITE without SDP sends the offer in the 200, resent every
// 350 ms; without an ACK the call fails after 8 s.
TEST_F(CallFlowTest, AnswerWithoutAckFailsAfter8s) {
  std::string inviteText =
      "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKpeer\r\n"
      "From: <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: ack-1\r\n"
      "CSeq: 7 INVITE\r\nContact: <sip:bob@127.0.0.1:5060>\r\nContent-Length: 0\r\n\r\n";
  line.SetPendingInvite(inviteText);
  line.dialog() = NewIncomingDialog(transport, *line.PendingInvite(), line.account_);
  int64_t start = clock.NowMs();
  FlowThread flow([&] { return AnswerInvite(line, *line.PendingInvite()) ? 1 : 0; });
  ASSERT_TRUE(transport.WaitSent(1));
  size_t sends = 1;
  while (!flow.done() && clock.NowMs() - start < 9000) {
    if (!clock.WaitForWaiters(1, 500)) break;
    clock.Advance(350);
    transport.WaitSent(sends + 1, 200);
    sends = transport.SentCount();
  }
  ASSERT_EQ(flow.Join(), 0);
  std::vector<SentDatagram> oks = transport.SentStarting("SIP/2.0 200 OK");
  ASSERT_GE(oks.size(), 23u);
  EXPECT_LE(oks.size(), 24u);
  EXPECT_EQ(oks[1].at - oks[0].at, 350);
  EXPECT_NE(oks[0].text.find("m=audio 8000 RTP/AVP 0 8 96 3 13 101"), std::string::npos) << "an offer";
  EXPECT_NE(oks[0].text.find("Contact: <sip:alice@127.0.0.1:5069>"), std::string::npos);
  EXPECT_NE(oks[0].text.find("Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY"), std::string::npos);
  EXPECT_GT(clock.NowMs() - start, 8000);
  EXPECT_TRUE(line.dialog()->established) << "the closer sends the BYE for it";
}

TEST_F(CallFlowTest, AnswerOfferWithoutCommonCodecIs415) {
  std::string inviteText =
      "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKpeer\r\n"
      "From: <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: codec-1\r\n"
      "CSeq: 7 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: 62\r\n\r\n"
      "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 4000 RTP/AVP 18\r\nt=0 0\r\nabcdefg";
  line.SetPendingInvite(inviteText);
  line.dialog() = NewIncomingDialog(transport, *line.PendingInvite(), line.account_);
  FlowThread flow([&] { return AnswerInvite(line, *line.PendingInvite()) ? 1 : 0; });
  ASSERT_TRUE(transport.WaitSent(1));
  EXPECT_EQ(transport.At(0).text.rfind("SIP/2.0 415 Unsupported Media Type", 0), 0u);
  std::string ack = inviteText.substr(0, inviteText.find("Content-Type"));
  ack.replace(0, 6, "ACK");
  ack.replace(ack.find("7 INVITE"), 8, "7 ACK");
  ASSERT_TRUE(transport.Inject(ack + "Content-Length: 0\r\n\r\n"));
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_TRUE(transport.Logged("Incoming connection does not support proper SIP codecs"));
  EXPECT_FALSE(line.dialog()->established);
}

// A 491 to this side's re-INVITE: ACK, then the back-off of 50 ms (this
// side made the dialog) or 550 ms (the peer did) plus the start tick mod 250.
TEST_F(CallFlowTest, RequestPendingBacksOffThenResends) {
  ASSERT_EQ(clock.TickCount() % 250, 123u);
  Outgoing();
  line.dialog()->established = true;
  int64_t start = clock.NowMs();
  FlowThread flow([&] { return SendReInvite(line, "v=0\r\n").status; });
  ASSERT_TRUE(transport.WaitSent(1));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(0).text, 491, "Request Pending")));
  ASSERT_TRUE(transport.WaitSent(2));
  EXPECT_EQ(transport.At(1).Method(), "ACK");
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(172);
  clock.Advance(1);
  ASSERT_TRUE(transport.WaitSent(3));
  EXPECT_EQ(transport.At(2).Method(), "INVITE");
  EXPECT_EQ(Since(start, 2), 173);
  EXPECT_EQ(std::stoi(HeaderOf(transport.At(2), "CSeq")), std::stoi(HeaderOf(transport.At(0), "CSeq")) + 1);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(2).text, 200, "OK", {}, kPeerSdp)));
  ASSERT_EQ(flow.Join(), 200);

  Dialog peerMade(transport);
  peerMade.inviteCseq = "1 INVITE";
  EXPECT_EQ(RequestPendingBackoffMs(peerMade, 1000123), 673);
  EXPECT_EQ(RequestPendingBackoffMs(*line.dialog(), 1000249), 299);
}

TEST_F(CallFlowTest, PeerReInviteWhileOwnIsPendingGets491) {
  Outgoing();
  line.dialog()->established = true;
  FlowThread flow([&] { return SendReInvite(line, "v=0\r\n").status; });
  ASSERT_TRUE(transport.WaitSent(1));
  std::string invite = transport.At(0).text;
  Dialog& d = *line.dialog();
  std::string peerInvite = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKx\r\n"
                           "From: <sip:bob@127.0.0.1>;tag=peer1\r\nTo: " + d.localFrom + "\r\nCall-ID: " + d.callId +
                           "\r\nCSeq: 50 INVITE\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(transport.Inject(peerInvite));
  ASSERT_TRUE(transport.WaitSent(2));
  EXPECT_EQ(transport.At(1).text.rfind("SIP/2.0 491 Request Pending", 0), 0u);
  ASSERT_TRUE(transport.Inject(ResponseTo(invite, 200, "OK", {}, kPeerSdp)));
  ASSERT_EQ(flow.Join(), 200);
}

TEST_F(CallFlowTest, EstablishedCallHoldsResumesAndEndsOnBye) {
  Outgoing();
  line.dialog()->established = true;
  FlowThread flow([&] {
    RunEstablishedCall(line);
    return 0;
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  line.SetHold(true);
  ASSERT_TRUE(transport.WaitSent(1));
  EXPECT_NE(transport.At(0).text.find("a=sendonly"), std::string::npos);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(0).text, 200, "OK", {}, kPeerSdp)));
  ASSERT_TRUE(transport.WaitSent(2));
  EXPECT_EQ(transport.At(1).Method(), "ACK");
  ASSERT_TRUE(clock.WaitForWaiters(1));
  line.SetHold(false);
  ASSERT_TRUE(transport.WaitSent(3));
  EXPECT_NE(transport.At(2).text.find("a=sendrecv"), std::string::npos);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(2).text, 200, "OK", {}, kPeerSdp)));
  ASSERT_TRUE(transport.WaitSent(4));
  Dialog& d = *line.dialog();
  std::string bye = "BYE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKbye\r\n"
                    "From: <sip:bob@127.0.0.1>;tag=peer1\r\nTo: " + d.localFrom + "\r\nCall-ID: " + d.callId +
                    "\r\nCSeq: 60 BYE\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(transport.Inject(bye));
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_EQ(transport.At(4).text.rfind("SIP/2.0 200 OK", 0), 0u);
  EXPECT_FALSE(line.dialog()->established);
  EXPECT_EQ(line.mediaStarted, 1);
  EXPECT_EQ(line.state(), kLineConnected);
}

}  // namespace
}  // namespace telvano::sip::test
