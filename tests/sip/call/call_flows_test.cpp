// The call flows against a fake transport on the manual clock: every
// protocol time-out runs in simulated time.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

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

// Six calls from a caller that then went away (no CANCEL, no ACK): each line
// rings until the ring limit, refuses the call with 480 and, when no ACK
// comes, is free 8 s later; a seventh call then rings on a freed line.
TEST_F(CallFlowTest, UnansweredCallsEndAtTheRingLimitAndTheLinesRingAgain) {
  EXPECT_EQ(RingLimitForSetting(0), 180000) << "no setting: the default, never for ever";
  EXPECT_EQ(RingLimitForSetting(5), 5000);
  EXPECT_EQ(RingLimitForSetting(1000000), 3600000);
  auto inviteText = [](const std::string& callId) {
    return "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" + callId +
           "\r\nFrom: <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:5060>\r\nContent-Length: 0\r\n\r\n";
  };
  std::vector<std::unique_ptr<TestLine>> lines;
  std::vector<std::unique_ptr<FlowThread>> flows;
  auto ring = [&](TestLine& l, const std::string& callId) {
    l.SetPendingInvite(inviteText(callId));
    l.dialog() = NewIncomingDialog(transport, *l.PendingInvite(), l.account_);
    flows.push_back(std::make_unique<FlowThread>([&l] { return RingAndAnswer(l) ? 1 : 0; }));
  };
  // One after another, so that their first log lines do not contend.
  for (size_t i = 0; i < 6; ++i) {
    lines.push_back(std::make_unique<TestLine>(transport, closer));
    ring(*lines.back(), "gone-" + std::to_string(i));
    ASSERT_TRUE(clock.WaitForWaiters(i + 1));
  }
  const int64_t start = clock.NowMs();
  auto running = [&] {
    size_t n = 0;
    for (auto& f : flows) n += f->done() ? 0 : 1;
    return n;
  };
  while (running() > 0 && clock.NowMs() - start < 200000) {
    clock.WaitForWaiters(running(), 1000);
    clock.Advance(kRingPeriodMs);
  }
  for (auto& f : flows) ASSERT_EQ(f->Join(), 0);
  EXPECT_GT(clock.NowMs() - start, 180000 + kAckLimitMs) << "each waited out the ACK of its 480";
  std::vector<SentDatagram> refusals = transport.SentStarting("SIP/2.0 480 Temporarily Unavailable\r\n");
  std::set<std::string> refused;
  for (const SentDatagram& d : refusals) {
    if (d.at - start == 180000) refused.insert(HeaderOf(d, "Call-ID"));
  }
  EXPECT_EQ(refused.size(), 6u) << "each call refused when its 180 s were up";
  EXPECT_EQ(transport.SentStarting("SIP/2.0 180 Ringing").size(), 6u * 90) << "a ring every 2 s until then";
  for (auto& l : lines) EXPECT_EQ(l->ringNumber, 90);
  EXPECT_TRUE(transport.Logged("Unanswered call rejected after 180 seconds"));

  // The lines are free again: a seventh call rings.
  const size_t before = transport.SentCount();
  ring(*lines[0], "seventh");
  ASSERT_TRUE(transport.WaitSent(before + 1));
  EXPECT_EQ(transport.At(before).text.rfind("SIP/2.0 180 Ringing", 0), 0u);
  EXPECT_EQ(HeaderOf(transport.At(before), "Call-ID"), "seventh");
  lines[0]->Give(kCommandHangUp);
  while (!flows.back()->done() && clock.NowMs() - start < 400000) {
    clock.WaitForWaiters(1, 1000);
    clock.Advance(kFinalResendMs);
  }
  EXPECT_EQ(flows.back()->Join(), 0);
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
    if (!clock.WaitForWaiters(1)) break;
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

// A new INVITE is refused with 415 before anything rings when its offer
// has no voice codec in common; its repeats get the same answer.
TEST_F(CallFlowTest, NewInviteWithoutCommonCodecIsRefusedBeforeRinging) {
  struct Case {
    const char* name;
    std::string sdp;  // empty: no body
    bool refused;
  } cases[] = {
      {"G.729 only", "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n", true},
      {"video only", "m=video 4000 RTP/AVP 31\r\n", true},
      {"telephone events only", "m=audio 4000 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\n", true},
      {"PCMA among others", "m=audio 4000 RTP/AVP 18 8\r\n", false},
      {"G726-32 by its rtpmap", "m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 G726-32/8000\r\n", false},
      {"no offer", "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = c.sdp.empty() ? "" : "v=0\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + c.sdp;
    const std::string inviteText =
        "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKnew" +
        std::to_string(n) + "\r\nFrom: <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: new-" +
        std::to_string(n) + "\r\nCSeq: 1 INVITE\r\n" +
        (body.empty() ? "" : "Content-Type: application/sdp\r\n") + "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ++n;
    std::optional<SipMessage> invite = Parse(inviteText);
    ASSERT_TRUE(invite);
    invite->source = kPeer;
    const size_t before = transport.SentCount();
    EXPECT_EQ(RefuseOfferWithoutCommonCodec(transport, *invite), c.refused);
    if (!c.refused) {
      EXPECT_EQ(transport.SentCount(), before);
      continue;
    }
    ASSERT_EQ(transport.SentCount(), before + 1);
    const SentDatagram refusal = transport.At(before);
    EXPECT_EQ(refusal.text.rfind("SIP/2.0 415 Unsupported Media Type\r\n", 0), 0u) << refusal.text;
    EXPECT_EQ(refusal.destination, kPeer);
    EXPECT_NE(TagOf(HeaderOf(refusal, "To")), "");
    EXPECT_TRUE(transport.AnswerRepeat(*invite));
    ASSERT_EQ(transport.SentCount(), before + 2);
    EXPECT_EQ(transport.At(before + 1).text, refusal.text);
  }
  EXPECT_EQ(transport.SentStarting("SIP/2.0 180").size(), 0u);
  const std::vector<std::string> logs = transport.LogTexts();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "Incoming connection does not support proper SIP codecs"), 3);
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

// The peer's BYE during the back-off after a 491 ends the call: the
// re-INVITE is not sent again and the call does not carry on.
TEST_F(CallFlowTest, ByeDuringRequestPendingBackoffEndsTheCall) {
  Outgoing("<sip:bob@127.0.0.1>;tag=peer1");
  line.dialog()->established = true;
  FlowThread flow([&] {
    RunEstablishedCall(line);
    return 0;
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  line.SetHold(true);
  ASSERT_TRUE(transport.WaitSent(1));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(0).text, 491, "Request Pending")));
  ASSERT_TRUE(transport.WaitSent(2));
  ASSERT_TRUE(clock.WaitForWaiters(1));
  Dialog& d = *line.dialog();
  std::string bye = "BYE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKbye\r\n"
                    "From: <sip:bob@127.0.0.1>;tag=peer1\r\nTo: " + d.localFrom + "\r\nCall-ID: " + d.callId +
                    "\r\nCSeq: 60 BYE\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(transport.Inject(bye));
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_EQ(transport.At(2).text.rfind("SIP/2.0 200 OK", 0), 0u);
  EXPECT_EQ(transport.SentStarting("INVITE ").size(), 1u);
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

// A final refusal of the hold re-INVITE is acknowledged and leaves the call
// as it was: no BYE, the hold request goes back, the log says why, and no
// new re-INVITE follows until the user asks again. The same for resume.
// Only 481 and 408 end the call.
struct RefusalCase {
  int status;
  const char* reason;
  bool endsCall;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.status << " " << c.reason; }

class RefusedReInvite : public CallFlowTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedReInvite, KeepsTheCallUnless481Or408) {
  const RefusalCase& c = GetParam();
  const std::string status = std::to_string(c.status) + " " + c.reason;
  Outgoing("<sip:bob@127.0.0.1>;tag=peer1");
  line.dialog()->established = true;
  FlowThread flow([&] {
    RunEstablishedCall(line);
    return 0;
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  line.SetHold(true);
  ASSERT_TRUE(transport.WaitSent(1));
  const std::string hold = transport.At(0).text;
  ASSERT_TRUE(transport.Inject(ResponseTo(hold, c.status, c.reason)));
  ASSERT_TRUE(transport.WaitSent(2));
  EXPECT_EQ(transport.At(1).Method(), "ACK");
  EXPECT_EQ(HeaderOf(transport.At(1), "Via"), HeaderOf(transport.At(0), "Via")) << "the INVITE's transaction";
  if (c.endsCall) {
    ASSERT_EQ(flow.Join(), 0);
    EXPECT_EQ(transport.SentCount(), 2u) << "the Line's closer ends the dialog, not the flow";
    return;
  }
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_FALSE(line.HoldRequested());
  EXPECT_TRUE(transport.Logged("Hold request refused: " + status)) << ::testing::PrintToString(transport.LogTexts());
  for (int i = 0; i < 3; ++i) {
    clock.Advance(kEstablishedWaitMs);
    ASSERT_TRUE(clock.WaitForWaiters(1));
  }
  EXPECT_EQ(transport.SentCount(), 2u) << "no retry and no BYE";
  EXPECT_FALSE(flow.done());
  EXPECT_EQ(line.mediaApplied, 0) << "the session is unchanged";

  // Held for real, then the resume is refused the same way.
  line.SetHold(true);
  ASSERT_TRUE(transport.WaitSent(3));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(2).text, 200, "OK", {}, kPeerSdp)));
  ASSERT_TRUE(transport.WaitSent(4));
  ASSERT_TRUE(clock.WaitForWaiters(1));
  line.SetHold(false);
  ASSERT_TRUE(transport.WaitSent(5));
  EXPECT_NE(transport.At(4).text.find("a=sendrecv"), std::string::npos);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(4).text, c.status, c.reason)));
  ASSERT_TRUE(transport.WaitSent(6));
  EXPECT_EQ(transport.At(5).Method(), "ACK");
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_TRUE(line.HoldRequested());
  EXPECT_TRUE(transport.Logged("Resume request refused: " + status));
  EXPECT_FALSE(flow.done());
  line.Give(kCommandHangUp);
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_EQ(transport.SentStarting("BYE ").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, RefusedReInvite,
                         ::testing::Values(RefusalCase{400, "Bad Request", false},
                                           RefusalCase{403, "Forbidden", false},
                                           RefusalCase{488, "Not Acceptable Here", false},
                                           RefusalCase{500, "Server Internal Error", false},
                                           RefusalCase{603, "Decline", false},
                                           RefusalCase{481, "Call/Transaction Does Not Exist", true},
                                           RefusalCase{408, "Request Timeout", true}),
                         [](const auto& info) { return std::to_string(info.param.status); });

// A request of the peer inside the line's dialog (its tag peer1, ours as To).
std::string PeerRequest(const Dialog& d, const std::string& method, int cseq, const std::string& extra = {},
                        const std::string& sdp = {}, const std::string& callId = {}, const std::string& to = {}) {
  std::string text = method + " sip:alice@127.0.0.1:5069 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" +
                     method + std::to_string(cseq) + "\r\nFrom: <sip:bob@127.0.0.1>;tag=peer1\r\nTo: " +
                     (to.empty() ? d.localFrom : to) + "\r\nCall-ID: " + (callId.empty() ? d.callId : callId) +
                     "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra;
  if (sdp.empty()) return text + "Content-Length: 0\r\n\r\n";
  return text + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The peer's re-INVITE in an established call moves the remote target to
// its Contact, is answered with SDP and, once acknowledged, the call goes on.
TEST_F(CallFlowTest, PeerReInviteIsAnsweredAndTheCallContinues) {
  Outgoing("<sip:bob@127.0.0.1>;tag=peer1");
  line.dialog()->established = true;
  FlowThread flow([&] {
    RunEstablishedCall(line);
    return 0;
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  Dialog& d = *line.dialog();
  ASSERT_TRUE(transport.Inject(PeerRequest(d, "INVITE", 70, "Contact: <sip:bob@10.0.0.7:5080>\r\n", kPeerSdp)));
  ASSERT_TRUE(transport.WaitSent(1));
  SentDatagram ok = transport.At(0);
  EXPECT_EQ(ok.text.rfind("SIP/2.0 200 OK", 0), 0u);
  EXPECT_NE(ok.text.find("CSeq: 70 INVITE"), std::string::npos);
  EXPECT_NE(ok.text.find("m=audio 8000 RTP/AVP 0 101"), std::string::npos) << ok.text;
  EXPECT_EQ(d.remoteTarget, "sip:bob@10.0.0.7:5080");
  EXPECT_EQ(line.mediaApplied, 1);
  ASSERT_TRUE(transport.Inject(PeerRequest(d, "ACK", 70)));
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(1000);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_EQ(transport.SentCount(), 1u) << "no resend of the 200 once acknowledged";
  EXPECT_FALSE(flow.done());
  // Requests after it reach this dialog's new target.
  ASSERT_TRUE(transport.Inject(PeerRequest(d, "OPTIONS", 71)));
  ASSERT_TRUE(transport.WaitSent(2));
  EXPECT_EQ(transport.At(1).text.rfind("SIP/2.0 200 OK", 0), 0u);
  line.Give(kCommandHangUp);
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_EQ(line.dialog().get(), &d) << "the Line closes the dialog";
}

// An INVITE with Replaces naming another dialog is refused 481; one naming
// this dialog takes its place: the old dialog goes to the closer (BYE) and
// the new one is answered.
TEST_F(CallFlowTest, InviteWithReplacesTakesOverTheCall) {
  Outgoing("<sip:bob@127.0.0.1>;tag=peer1");
  line.dialog()->established = true;
  FlowThread flow([&] {
    RunEstablishedCall(line);
    return 0;
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  Dialog& old = *line.dialog();
  std::string oldCallId = old.callId;
  auto replacing = [&](const std::string& toTag, int cseq) {
    std::string text = PeerRequest(old, "INVITE", cseq,
                                   "Contact: <sip:carol@127.0.0.1:5062>\r\nReplaces: " + oldCallId +
                                       ";to-tag=" + toTag + ";from-tag=peer1\r\n",
                                   kPeerSdp, "replacing-1", "<sip:alice@127.0.0.1>");
    std::optional<SipMessage> m = Parse(text);
    m->source = kPeer;
    old.Enqueue(std::move(*m));  // the engine routes Replaces by the named Call-ID
  };
  replacing("wrongtag", 4);
  ASSERT_TRUE(transport.WaitSent(1));
  EXPECT_EQ(transport.At(0).text.rfind("SIP/2.0 481 Call/Transaction Does Not Exist", 0), 0u);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_EQ(line.dialog()->callId, oldCallId);
  EXPECT_EQ(closer.JobCount(), 0u);

  replacing(old.localTag, 5);
  ASSERT_TRUE(transport.WaitSent(3));
  std::vector<SentDatagram> oks = transport.SentStarting("SIP/2.0 200 OK");
  ASSERT_EQ(oks.size(), 1u);
  EXPECT_NE(oks[0].text.find("Call-ID: replacing-1"), std::string::npos);
  EXPECT_NE(oks[0].text.find("Contact: <sip:alice@127.0.0.1:5069>"), std::string::npos);
  EXPECT_NE(oks[0].text.find("m=audio 8000 RTP/AVP 0 101"), std::string::npos);
  // The replaced dialog is handed to the closer, which sends its BYE at once.
  std::vector<SentDatagram> byes = transport.SentStarting("BYE ");
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_NE(byes[0].text.find("Call-ID: " + oldCallId), std::string::npos);
  EXPECT_EQ(closer.JobCount(), 1u);
  ASSERT_TRUE(line.dialog());
  Dialog& fresh = *line.dialog();
  EXPECT_EQ(fresh.callId, "replacing-1");
  EXPECT_EQ(fresh.remoteTarget, "sip:carol@127.0.0.1:5062");
  EXPECT_TRUE(fresh.established);
  ASSERT_TRUE(transport.Inject(PeerRequest(fresh, "ACK", 5, {}, {}, "replacing-1")));
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_FALSE(flow.done());
  line.Give(kCommandHangUp);
  ASSERT_EQ(flow.Join(), 0);
  closer.Stop();
}

// OPTIONS and NOTIFY inside a dialog: resent every 500 ms until a
// provisional response, then the final response is the result; no answer
// gives 408 at 3 s, a BYE meanwhile 487, a stop request 408 at once.
TEST_F(CallFlowTest, NonInviteTransactions) {
  enum Script { kFinalAfterTwoResends, kProvisionalThenFinal, kNoAnswer, kByeMeanwhile, kStopped };
  struct Case {
    const char* name;
    bool notify;
    Script script;
    int status;
    size_t sends;
  };
  const Case cases[] = {
      {"OPTIONS answered after two resends", false, kFinalAfterTwoResends, 200, 3},
      {"NOTIFY with 100 first", true, kProvisionalThenFinal, 481, 1},
      {"OPTIONS without answer", false, kNoAnswer, 408, 6},
      {"NOTIFY ended by BYE", true, kByeMeanwhile, 487, 1},
      {"OPTIONS on stop", false, kStopped, 408, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(5000000);
    FakeTransport transport(clock);
    DialogCloser closer(transport);
    TestLine line(transport, closer);
    line.dialog() = NewOutgoingDialog(transport, "<sip:bob@127.0.0.1>;tag=peer1", line.account_);
    Dialog& d = *line.dialog();
    d.established = true;
    OutgoingRequest request = c.notify ? BuildNotify(d, 180, "Ringing") : BuildOptions(d);
    int64_t start = clock.NowMs();
    FlowThread flow([&] { return SendNonInvite(ContextOf(line), d, request).status; });
    ASSERT_TRUE(transport.WaitSent(1));
    std::string sent = transport.At(0).text;
    if (c.notify) {
      EXPECT_NE(sent.find("Event: refer\r\n"), std::string::npos);
      EXPECT_NE(sent.find("Content-Type: message/sipfrag"), std::string::npos);
      EXPECT_NE(sent.find("\r\n\r\nSIP/2.0 180 Ringing\r\n"), std::string::npos);
    } else {
      EXPECT_NE(sent.find("Accept: application/sdp\r\n"), std::string::npos);
    }
    switch (c.script) {
      case kFinalAfterTwoResends:
        for (size_t i = 1; i < 3; ++i) {
          ASSERT_TRUE(clock.WaitForWaiters(1));
          clock.Advance(500);
          ASSERT_TRUE(transport.WaitSent(i + 1));
        }
        ASSERT_TRUE(transport.Inject(ResponseTo(sent, 200, "OK")));
        break;
      case kProvisionalThenFinal:
        ASSERT_TRUE(transport.Inject(ResponseTo(sent, 100, "Trying")));
        for (int i = 0; i < 4; ++i) {
          ASSERT_TRUE(clock.WaitForWaiters(1));
          clock.Advance(500);
        }
        ASSERT_TRUE(transport.Inject(ResponseTo(sent, 481, "Call/Transaction Does Not Exist")));
        break;
      case kNoAnswer:
        while (!flow.done() && clock.NowMs() - start < 4000) {
          if (!clock.WaitForWaiters(1)) break;
          clock.Advance(500);
        }
        break;
      case kByeMeanwhile:
        ASSERT_TRUE(transport.Inject(PeerRequest(d, "BYE", 80)));
        break;
      case kStopped:
        ASSERT_TRUE(clock.WaitForWaiters(1));
        line.StopEvent().Set();
        break;
    }
    ASSERT_EQ(flow.Join(), c.status);
    std::vector<SentDatagram> requests = transport.SentStarting(c.notify ? "NOTIFY " : "OPTIONS ");
    EXPECT_EQ(requests.size(), c.sends);
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].at - start, static_cast<int64_t>(i) * 500);
      EXPECT_EQ(requests[i].text, sent) << "a resend is the same request";
    }
    if (c.script == kNoAnswer) {
      EXPECT_EQ(clock.NowMs() - start, 3000);
    }
    if (c.script == kByeMeanwhile) {
      ASSERT_EQ(transport.SentStarting("SIP/2.0 200 OK").size(), 1u);
      EXPECT_FALSE(d.established);
    }
    line.dialog().reset();
  }
}

}  // namespace
}  // namespace telvano::sip::test
