// Transfers against a fake transport on the manual clock: the REFER this
// side receives and the one it sends, the fall-back call and bridge, the
// join of two lines, the bridge's relaying and its liveness probe.

#include <gtest/gtest.h>

#include <memory>

#include "foundation/detached_worker.h"
#include "sip/call/call_fakes.h"
#include "sip/message/sip_uri.h"
#include "sip/transfer/bridge.h"
#include "sip/transfer/refer_text.h"
#include "sip/transfer/transfer_flows.h"
#include "support/test_env.h"

namespace telvano::sip::test {
namespace {

// Drives the transfer code end to end by scripted SIP exchanges on a clock that the test moves by
// hand. The blocking call under test usually runs on a FlowThread, while the test thread waits for
// a sent datagram, builds the peer's answer from its text and injects it. Indexes into the list of
// sent datagrams carry the order from step to step, since each wait starts at or after an earlier
// find. The fixture owns the clock, transport, closer, line and worker list shared by both
// threads. Real time bounds the waiting, while protocol timers move with the manual clock.
constexpr Endpoint kCarol{0x7f000001, 5062};

// An unparsable datagram and a missing header both give an empty string, so comparing with ""
// cannot tell them apart. The value is copied into a string because the parsed message ends with
// this function.
std::string HeaderOf(const SentDatagram& d, const std::string& name) {
  std::optional<SipMessage> m = d.Parsed();
  return m ? std::string(Header(*m, name, "")) : std::string();
}
// Gives the first body part alone, and an empty string when there is no body or the datagram does
// not parse. Expecting "" is how tests check that an INVITE or ACK carries no SDP.
std::string BodyOf(const SentDatagram& d) {
  std::optional<SipMessage> m = d.Parsed();
  return m && !m->bodyParts.empty() ? std::string(m->bodyParts[0].data) : std::string();
}

// A request of the far end of `d` (its tag `peerTag`, ours in To).
std::string RequestIn(const Dialog& d, const std::string& method, int cseq, const std::string& extra = {},
                      const std::string& body = {}, const std::string& type = "application/sdp",
                      const std::string& peerTag = "peer1") {
  // The Via branch is joined from method, CSeq and peer tag, so "INVITE", 70 and "peer1" end in
  // INVITE70peer1. Repeating all three would repeat the branch and look like a retransmission,
  // which is why tests give each new request its own CSeq. An ACK with CSeq 70 still differs
  // through its method.
  std::string text = method + " sip:alice@127.0.0.1:5069 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" +
                     method + std::to_string(cseq) + peerTag + "\r\nFrom: <sip:peer@127.0.0.1>;tag=" + peerTag +
                     "\r\nTo: " + d.localFrom + "\r\nCall-ID: " + d.callId + "\r\nCSeq: " + std::to_string(cseq) +
                     " " + method + "\r\n" + extra;
  // Without a body the type is ignored and no Content-Type is written. The text of `extra` comes
  // directly before these lines, so every header passed in it must end with its own CRLF.
  if (body.empty()) return text + "Content-Length: 0\r\n\r\n";
  return text + "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The port marks whose description it is: tests compare whole bodies, so finding Sdp(41002) in
// bob's INVITE proves that carol's offer was passed on unchanged. The origin line stays "1 1" even
// when port or direction changes.
std::string Sdp(int port, const std::string& direction = "sendrecv") {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port) +
         " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=" + direction + "\r\n";
}

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() : clock(1000123), transport(clock), closer(transport), line(transport, closer), workers(clock) {
    closer.StartCloser();
  }
  // Workers are reaped before the closer stops, because a Bridge among them is built with a
  // reference to this closer and may still need it to end its dialogs.
  ~TransferTest() override {
    workers.ReapAll();
    closer.Stop();
  }

  // The line's established call with bob (tag peer1).
  void Established() {
    // The dialog is put in place by hand and marked established, so no INVITE appears among the
    // sent datagrams and searches may start at index 0. Calling this again replaces the Line's
    // dialog with a new one.
    line.dialog() = NewOutgoingDialog(transport, "<sip:bob@127.0.0.1>;tag=peer1", line.account_);
    line.dialog()->established = true;
  }
  // Waits for the next datagram starting with `start` after index `from`;
  // its index.
  size_t Await(const std::string& start, size_t from = 0, int64_t realMs = 5000) {
    // The deadline is real time and the manual clock stays still here, so waiting never triggers a
    // protocol timer. The search includes `from` itself: to find the next datagram of the same
    // kind, pass the last index + 1.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < until) {
      for (size_t i = from; i < transport.SentCount(); ++i) {
        if (transport.At(i).text.rfind(start, 0) == 0) return i;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The failure is recorded but does not stop the test. The index returned then is one past the
    // last datagram seen, not a match.
    ADD_FAILURE() << "nothing sent starting with " << start;
    return transport.SentCount();
  }
  // Advances the clock in steps of `step` while `busy` holds, up to `limit`.
  template <class F>
  void RunClockWhile(F busy, int64_t step, int64_t limit) {
    // The clock stops on multiples of `step` from here, so a test that expects an exact end time
    // needs a step that divides it. Reaching `limit` ends the loop without a failure, and the
    // caller has to check the outcome itself.
    const int64_t start = clock.NowMs();
    while (busy() && clock.NowMs() - start < limit) {
      // Advancing before the threads are waiting would let them start their timeouts from a later
      // time and shift the measured results. The wait is bounded, so the loop also goes on when
      // fewer than two threads wait.
      clock.WaitForWaiters(2, 200);  // the flow and the closer
      clock.Advance(step);
      // A short real pause lets a woken thread send or finish before `busy` is asked again.
      // Without it the clock could run a step past the event being timed.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The order of these fields matters: the transport is built on the clock, the closer on the
  // transport, the line on both transport and closer. Destruction runs the other way, so each is
  // gone before what it refers to.
  ManualClock clock;
  FakeTransport transport;
  DialogCloser closer;
  TestLine line;
  DetachedWorkerList workers;
};

// ------------------------------------------------------------ texts

TEST(ReferText, ReferToGivesTheBareTargetAndTheUnescapedReplaces) {
  // In the first case the URI parameter is dropped from the target and the part after "?" is
  // unescaped: %40 becomes @, %3B becomes ; and %3D becomes =. The fourth case shows that Replaces
  // is found behind another URI header. Bad values give two empty strings.
  struct Case {
    const char* value;
    const char* target;
    const char* replaces;
  } cases[] = {
      {"<sip:carol@10.0.0.2:5062;transport=udp?Replaces=abc%40host%3Bto-tag%3D7%3Bfrom-tag%3D9>",
       "<sip:carol@10.0.0.2:5062>", "abc@host;to-tag=7;from-tag=9"},
      {"\"Carol\" <sip:carol@example.com>", "<sip:carol@example.com>", ""},
      {"sip:carol@example.com", "<sip:carol@example.com>", ""},
      {"<sip:carol@h?Subject=x&Replaces=a%20b>", "<sip:carol@h>", "a b"},
      {"", "", ""},
      {"<>", "", ""},
      // Values that would make a broken Request-URI are refused (400).
      {"< 180==", "", ""},
      {"<sip:car ol@h>", "", ""},
      {"<sip:carol@h\x01>", "", ""},
  };
  for (const Case& c : cases) {
    ReferTarget t = ParseReferTo(c.value);
    EXPECT_EQ(t.target, c.target) << c.value;
    EXPECT_EQ(t.replaces, c.replaces) << c.value;
  }
}

// Leading and repeated spaces are skipped and the reason phrase may be missing. The status must be
// three digits, so 2000 and 2x0 give no value instead of being cut to 200 or 2.
TEST(ReferText, SipfragStatusIsTheSecondToken) {
  EXPECT_EQ(SipfragStatus("SIP/2.0 200 OK\r\n"), 200);
  EXPECT_EQ(SipfragStatus("  SIP/2.0   180 Ringing"), 180);
  EXPECT_EQ(SipfragStatus("SIP/2.0 486"), 486);
  EXPECT_EQ(SipfragStatus("SIP/2.0"), std::nullopt);
  EXPECT_EQ(SipfragStatus("SIP/2.0 2000 OK"), std::nullopt);
  EXPECT_EQ(SipfragStatus("SIP/2.0 2x0 OK"), std::nullopt);
  EXPECT_EQ(SipfragStatus(""), std::nullopt);
}

TEST_F(TransferTest, ReferToReplacingNamesTheDialogFromThePeersSide) {
  Established();
  Dialog& d = *line.dialog();
  const std::string referTo = ReferToReplacing(d);
  // The tags are seen by the one who will receive the INVITE with Replaces: bob's own tag, peer1,
  // is the to-tag and this side's tag is the from-tag. Swapping them would name a dialog bob does
  // not have. Semicolons and equals signs are escaped because the value sits inside a URI.
  EXPECT_EQ(referTo, "<sip:bob@127.0.0.1?Replaces=" + Escape(d.callId) + "%3Bto-tag%3Dpeer1%3Bfrom-tag%3D" +
                         d.localTag + ">");
  EXPECT_EQ(ParseReferTo(referTo).replaces, d.callId + ";to-tag=peer1;from-tag=" + d.localTag);
}

// ------------------------------------------------------------ incoming REFER

TEST_F(TransferTest, ReceivedReferWithReplacesCallsTheTargetThenNotifies200AndHangsUpTheReferrer) {
  Established();
  // The plain pointer is read only while the flow still waits for the answer to its NOTIFY. After
  // the flow ends the Line holds the dialog with the target, so the BYE is matched against the
  // Call-ID in the NOTIFY instead.
  Dialog* referrer = line.dialog().get();
  const std::string refer =
      RequestIn(*referrer, "REFER", 40, "Refer-To: <sip:carol@127.0.0.1:5062?Replaces=x1%40h%3Bto-tag%3Dc7%3Bfrom-tag%3Db3>\r\n");
  std::optional<SipMessage> message = Parse(refer);
  // The message is parsed here and handed over directly instead of passing through the transport,
  // so its source address must be set by hand.
  message->source = kPeer;
  FlowThread flow([&] { return HandleRefer(line, *message) ? 1 : 0; });
  size_t accepted = Await("SIP/2.0 202 Accepted");
  // The space at the end of the prefix makes the Request-URI end right after the port. It would
  // not match if the "?Replaces=" part had stayed in the URI.
  size_t invite = Await("INVITE sip:carol@127.0.0.1:5062 ", accepted);
  EXPECT_EQ(HeaderOf(transport.At(invite), "Replaces"), "x1@h;to-tag=c7;from-tag=b3");
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(invite).text, 200, "OK", "Contact: <sip:carol@127.0.0.1:5062>\r\n",
                                          Sdp(41000), "carol1"),
                               kCarol));
  size_t notify = Await("NOTIFY ", invite);
  EXPECT_EQ(BodyOf(transport.At(notify)), "SIP/2.0 200 OK\r\n");
  EXPECT_EQ(HeaderOf(transport.At(notify), "Event"), "refer");
  EXPECT_EQ(HeaderOf(transport.At(notify), "Call-ID"), referrer->callId);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(notify).text, 200, "OK")));
  ASSERT_EQ(flow.Join(), 1);
  size_t bye = Await("BYE ", notify);
  EXPECT_EQ(HeaderOf(transport.At(bye), "Call-ID"), HeaderOf(transport.At(notify), "Call-ID"));
  EXPECT_EQ(line.dialog()->remoteTarget, "sip:carol@127.0.0.1:5062") << "the call goes on with the target";
  EXPECT_EQ(line.Media().remotePort, 41000);
  EXPECT_TRUE(line.states.empty()) << "the Line stays connected while the target rings";
}

// The target's 486 is not passed on: the referrer is told 503. The flow returns true, the Line
// keeps the very same dialog and no BYE goes out. The request uses "r", the compact form of
// Refer-To.
TEST_F(TransferTest, ReceivedReferWhoseTargetRefusesNotifies503AndTheCallGoesOn) {
  Established();
  Dialog* referrer = line.dialog().get();
  std::optional<SipMessage> message = Parse(RequestIn(*referrer, "REFER", 40, "r: <sip:carol@127.0.0.1:5062>\r\n"));
  message->source = kPeer;
  FlowThread flow([&] { return HandleRefer(line, *message) ? 1 : 0; });
  size_t invite = Await("INVITE sip:carol@127.0.0.1:5062 ");
  EXPECT_EQ(transport.At(invite).text.find("Replaces:"), std::string::npos);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(invite).text, 486, "Busy Here", {}, {}, "carol1"), kCarol));
  size_t notify = Await("NOTIFY ", invite);
  EXPECT_EQ(BodyOf(transport.At(notify)), "SIP/2.0 503 Service Unavailable\r\n");
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(notify).text, 200, "OK")));
  ASSERT_EQ(flow.Join(), 1);
  EXPECT_EQ(line.dialog().get(), referrer);
  EXPECT_TRUE(transport.SentStarting("BYE ").empty());
}

TEST_F(TransferTest, ReferrerThatLeftMeanwhileEndsTheCall) {
  Established();
  Dialog* referrer = line.dialog().get();
  std::optional<SipMessage> message = Parse(RequestIn(*referrer, "REFER", 40, "Refer-To: <sip:carol@127.0.0.1:5062>\r\n"));
  message->source = kPeer;
  FlowThread flow([&] { return HandleRefer(line, *message) ? 1 : 0; });
  size_t invite = Await("INVITE sip:carol@127.0.0.1:5062 ");
  // The BYE is injected before the target's refusal, so when the 480 arrives neither party is
  // left. The false result of HandleRefer reports that the call is over, unlike a refusal with the
  // referrer still there.
  ASSERT_TRUE(transport.Inject(RequestIn(*referrer, "BYE", 41)));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(invite).text, 480, "Temporarily Unavailable", {}, {}, "c1"), kCarol));
  ASSERT_EQ(flow.Join(), 0);
}

// ------------------------------------------------------------ outgoing REFER

struct ReferCase {
  const char* name;
  std::vector<std::string> notifies;  // sipfrag bodies after the 202
  // The result expected from SendRefer. The last entry of `notifies` must be the one that settles
  // it, since a NOTIFY sent after the flow has ended would find nobody to answer it.
  bool done;
};

class SendReferOutcome : public TransferTest, public ::testing::WithParamInterface<ReferCase> {};

TEST_P(SendReferOutcome, FollowsTheSipfragOfEachNotify) {
  Established();
  Dialog& d = *line.dialog();
  FlowThread flow([&] { return SendRefer(line, "<sip:carol@127.0.0.1:5062>") ? 1 : 0; });
  size_t refer = Await("REFER ");
  EXPECT_EQ(HeaderOf(transport.At(refer), "Refer-To"), "<sip:carol@127.0.0.1:5062>");
  EXPECT_EQ(HeaderOf(transport.At(refer), "Referred-By"), "<sip:alice@127.0.0.1>");
  EXPECT_EQ(HeaderOf(transport.At(refer), "Contact"), "<sip:alice@127.0.0.1:5069>");
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(refer).text, 202, "Accepted")));
  int cseq = 50;
  size_t from = refer;
  for (const std::string& frag : GetParam().notifies) {
    ASSERT_TRUE(transport.Inject(RequestIn(d, "NOTIFY", cseq++, "Event: refer\r\n", frag, "message/sipfrag")));
    // Searching from the index after the last 200 makes each NOTIFY get its own answer. Without
    // the + 1 the second round would find the first 200 again and pass at once.
    from = Await("SIP/2.0 200 OK", from + 1);
  }
  ASSERT_EQ(flow.Join(), GetParam().done ? 1 : 0);
  EXPECT_EQ(transport.SentStarting("REFER ").size(), 1u) << "no resend once accepted";
}

INSTANTIATE_TEST_SUITE_P(
    Notifies, SendReferOutcome,
    ::testing::Values(ReferCase{"TryingThenOk", {"SIP/2.0 100 Trying\r\n", "SIP/2.0 180 Ringing\r\n", "SIP/2.0 200 OK\r\n"}, true},
                      ReferCase{"RingingThenBusy", {"SIP/2.0 180 Ringing\r\n", "SIP/2.0 486 Busy Here\r\n"}, false},
                      ReferCase{"Garbage", {"hello\r\n"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, UnansweredReferIsResentEvery500msAndFailsAt5s) {
  Established();
  const int64_t start = clock.NowMs();
  FlowThread flow([&] { return SendRefer(line, "<sip:carol@127.0.0.1:5062>") ? 1 : 0; });
  Await("REFER ");
  RunClockWhile([&] { return !flow.done(); }, 500, 10000);
  ASSERT_EQ(flow.Join(), 0);
  std::vector<SentDatagram> refers = transport.SentStarting("REFER ");
  // Sends fall at 0, 500 and so on up to 4500 ms, which makes ten. At 5000 ms the flow gives up
  // instead of sending an eleventh.
  ASSERT_EQ(refers.size(), 10u);
  EXPECT_EQ(refers.back().at - start, 4500);
  EXPECT_EQ(clock.NowMs() - start, 5000);
}

TEST_F(TransferTest, AcceptedReferWithoutFinalNotifyFailsAt25s) {
  Established();
  Dialog& d = *line.dialog();
  const int64_t start = clock.NowMs();
  FlowThread flow([&] { return SendRefer(line, "<sip:carol@127.0.0.1:5062>") ? 1 : 0; });
  size_t refer = Await("REFER ");
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(refer).text, 202, "Accepted")));
  // The provisional 100 is answered, even without an Event header, but neither ends the wait nor
  // extends it. The clock has not moved yet, so the 25000 ms count from the REFER and from its
  // acceptance alike.
  ASSERT_TRUE(transport.Inject(RequestIn(d, "NOTIFY", 50, {}, "SIP/2.0 100 Trying\r\n", "message/sipfrag")));
  Await("SIP/2.0 200 OK");
  RunClockWhile([&] { return !flow.done(); }, 1000, 30000);
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_EQ(clock.NowMs() - start, 25000);
}

TEST_F(TransferTest, ReferGetting491IsSentAgainAfterTheBackOffAndOtherRequestsAreAnswered) {
  Established();
  Dialog& d = *line.dialog();
  FlowThread flow([&] { return SendRefer(line, "<sip:carol@127.0.0.1:5062>") ? 1 : 0; });
  size_t first = Await("REFER ");
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(first).text, 491, "Request Pending")));
  RunClockWhile([&] { return transport.SentStarting("REFER ").size() < 2; }, 10, 1000);
  size_t second = Await("REFER ", first + 1);
  // The back-off of a dialog this side made: 50..299 ms.
  EXPECT_LE(transport.At(second).at - transport.At(first).at, 310);
  EXPECT_GE(transport.At(second).at - transport.At(first).at, 50);
  // The 491 finished the first transaction, so the new attempt needs a new CSeq. A mere
  // retransmission would have kept the old one.
  EXPECT_NE(HeaderOf(transport.At(second), "CSeq"), HeaderOf(transport.At(first), "CSeq"));
  // The peer's own INVITE before and after the REFER is accepted.
  ASSERT_TRUE(transport.Inject(RequestIn(d, "INVITE", 60, {}, Sdp(40000))));
  // While this side's REFER is unanswered, the peer's INVITE gets 491. Once the 202 is in, an
  // INVITE gets 500, and MESSAGE gets 405. None of these ends the wait for the NOTIFY.
  size_t pending = Await("SIP/2.0 491 Request Pending", second);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(second).text, 202, "Accepted")));
  ASSERT_TRUE(transport.Inject(RequestIn(d, "INVITE", 61, {}, Sdp(40000))));
  size_t refusedLater = Await("SIP/2.0 500 Server Internal Error", pending);
  ASSERT_TRUE(transport.Inject(RequestIn(d, "MESSAGE", 62)));
  Await("SIP/2.0 405 Method Not Allowed", refusedLater);
  ASSERT_TRUE(transport.Inject(RequestIn(d, "BYE", 63)));
  ASSERT_EQ(flow.Join(), 1) << "the peer hanging up ends the transfer as done";
  EXPECT_FALSE(d.established);
}

TEST_F(TransferTest, ChallengedReferIsSentAgainWithCredentials) {
  Established();
  FlowThread flow([&] { return SendRefer(line, "<sip:carol@127.0.0.1:5062>") ? 1 : 0; });
  size_t first = Await("REFER ");
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(first).text, 407, "Proxy Authentication Required",
                                          "Proxy-Authenticate: Digest realm=\"test\", nonce=\"abc\"\r\n")));
  size_t second = Await("REFER ", first + 1);
  EXPECT_NE(transport.At(second).text.find("Proxy-Authorization: Digest username=\"alice\""), std::string::npos);
  // The retry raises the CSeq by exactly one, from n to n + 1, within the same dialog. The 403
  // that follows is final: the flow fails and logs the reason phrase.
  EXPECT_EQ(std::stoi(HeaderOf(transport.At(second), "CSeq")), std::stoi(HeaderOf(transport.At(first), "CSeq")) + 1);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(second).text, 403, "Forbidden")));
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_TRUE(transport.Logged("Transfer refused: Forbidden"));
}

// ------------------------------------------------------------ fall-back and bridge

// Blind transfer to a peer that refuses REFER: this side calls carol, then
// re-INVITEs carol for a fresh offer that goes to bob, whose answer goes
// back to carol; the bridge then relays bob's hold and ends on carol's BYE.
TEST_F(TransferTest, RefusedBlindTransferCallsTheTargetAndBridgesTheSessions) {
  Established();
  // The reference is used long after the Line has given up the dialog: the object moves on to the
  // bridge, and the test goes on building bob's requests from it until the bridge ends.
  Dialog& bob = *line.dialog();
  FlowThread flow([&] {
    BlindTransfer(line, "<sip:carol@127.0.0.1:5062>", TransferServices{&workers});
    return line.dialog() ? 1 : 0;
  });
  size_t refer = Await("REFER ");
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(refer).text, 603, "Decline")));
  size_t call = Await("INVITE sip:carol@127.0.0.1:5062 ", refer);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(call).text, 200, "OK", "Contact: <sip:carol@127.0.0.1:5062>\r\n",
                                          Sdp(41000), "carol1"),
                               kCarol));
  size_t reofferCarol = Await("INVITE sip:carol@127.0.0.1:5062 ", call + 1);
  // An INVITE without SDP asks the receiver to put the offer in its 200. Carol's answer to the
  // first call, port 41000, was meant for this side, so her new offer on 41002 is what bob gets.
  EXPECT_EQ(BodyOf(transport.At(reofferCarol)), "") << "carol is asked for a fresh offer";
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(reofferCarol).text, 200, "OK", {}, Sdp(41002), "carol1"), kCarol));
  size_t toBob = Await("INVITE sip:bob@127.0.0.1 ", reofferCarol);
  EXPECT_EQ(BodyOf(transport.At(toBob)), Sdp(41002));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(toBob).text, 200, "OK", {}, Sdp(40002))));
  ASSERT_EQ(flow.Join(), 0) << "the Line holds no dialog once bridged";
  std::vector<SentDatagram> acks = transport.SentStarting("ACK ");
  // The three are the ACK of the first call to carol, the one to bob, and carol's for the
  // re-INVITE. Hers comes last because it must carry bob's answer, which is unknown until his 200
  // arrives.
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[2].destination, kCarol);
  EXPECT_EQ(BodyOf(acks[2]), Sdp(40002)) << "bob's answer reaches carol in her ACK";
  EXPECT_EQ(workers.size(), 1u);

  // Bob holds: the same offer reaches carol, her answer travels back.
  ASSERT_TRUE(transport.Inject(RequestIn(bob, "INVITE", 70, "Contact: <sip:bob@127.0.0.1:5060>\r\n", Sdp(40002, "sendonly"))));
  size_t relayed = Await("INVITE sip:carol@127.0.0.1:5062 ", toBob);
  EXPECT_EQ(BodyOf(transport.At(relayed)), Sdp(40002, "sendonly"));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(relayed).text, 200, "OK", {}, Sdp(41002, "recvonly"), "carol1"), kCarol));
  size_t answered = Await("SIP/2.0 200 OK", relayed);
  EXPECT_EQ(BodyOf(transport.At(answered)), Sdp(41002, "recvonly"));
  EXPECT_EQ(HeaderOf(transport.At(answered), "CSeq"), "70 INVITE");
  ASSERT_TRUE(transport.Inject(RequestIn(bob, "ACK", 70)));
  size_t ackCarol = Await("ACK sip:carol@127.0.0.1:5062 ", answered);
  // This ACK is empty because offer and answer already travelled in the INVITE and its 200. The
  // set-up above differs, since there the offer came in the 200 and the answer had to go in the
  // ACK.
  EXPECT_EQ(BodyOf(transport.At(ackCarol)), "");

  // A REFER into the bridge is refused; carol hanging up ends it.
  ASSERT_TRUE(transport.Inject(RequestIn(bob, "REFER", 71, "Refer-To: <sip:x@127.0.0.1>\r\n")));
  Await("SIP/2.0 405 Method Not Allowed", ackCarol);
  // The test has no handle on the dialog made for carol, so her BYE is put together from the
  // INVITE sent to her: its From, with this side's tag, becomes the To, and the Call-ID is copied.
  std::optional<SipMessage> invite = transport.At(call).Parsed();
  std::string carolBye = "BYE sip:alice@127.0.0.1:5069 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bKcb\r\n"
                         "From: <sip:carol@127.0.0.1:5062>;tag=carol1\r\nTo: " +
                         std::string(Header(*invite, "From", "f")) + "\r\nCall-ID: " +
                         std::string(Header(*invite, "Call-ID", "i")) + "\r\nCSeq: 9 BYE\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(transport.Inject(carolBye, kCarol));
  size_t byeOk = Await("SIP/2.0 200 OK", ackCarol);
  EXPECT_EQ(HeaderOf(transport.At(byeOk), "CSeq"), "9 BYE");
  Await("BYE sip:bob@127.0.0.1:5060 ", byeOk) /* the target his re-INVITE gave */;
  EXPECT_TRUE(telvano::test::WaitUntil([&] { return workers.size() == 0; }, std::chrono::seconds(5)));
}

TEST_F(TransferTest, RelayedReInviteWithoutAnswerGets408AndEndsTheBridge) {
  auto bob = NewOutgoingDialog(transport, "<sip:bob@127.0.0.1>;tag=peer1", line.account_);
  auto carol = NewOutgoingDialog(transport, "<sip:carol@127.0.0.1:5062>;tag=carol1", line.account_);
  bob->established = carol->established = true;
  // Moving the unique_ptr into the bridge does not move the Dialog itself, so this reference stays
  // usable for building bob's requests while the bridge holds it.
  Dialog& b = *bob;
  workers.Spawn(std::make_unique<Bridge>(clock, closer, std::move(bob), std::move(carol)));
  ASSERT_TRUE(transport.Inject(RequestIn(b, "INVITE", 70, {}, Sdp(40002, "sendonly"))));
  Await("INVITE sip:carol@127.0.0.1:5062 ");
  // Carol never answers, so the clock must run until the bridge gives up on her and tells bob. The
  // loop stops at the first 408, or after 8000 ms, in which case the Await below reports the
  // failure.
  RunClockWhile([&] { return transport.SentStarting("SIP/2.0 408").empty(); }, 500, 8000);
  size_t timeout = Await("SIP/2.0 408 Request Timeout");
  EXPECT_EQ(HeaderOf(transport.At(timeout), "CSeq"), "70 INVITE");
  ASSERT_TRUE(transport.Inject(RequestIn(b, "ACK", 70)));
  EXPECT_TRUE(telvano::test::WaitUntil([&] { return workers.size() == 0; }, std::chrono::seconds(5)));
  // The check holds as soon as one of the two parties has been sent a BYE; it does not ask for
  // both.
  EXPECT_FALSE(transport.SentStarting("BYE sip:bob@127.0.0.1 ").empty() &&
               transport.SentStarting("BYE sip:carol@127.0.0.1:5062 ").empty());
}

// OPTIONS from one party is asked of the other, whose answer (and SDP)
// goes back; an INVITE with Replaces naming a bridged dialog puts its
// sender in that party's place.
TEST_F(TransferTest, BridgeRelaysOptionsAndLetsAThirdPartyReplaceOne) {
  auto bob = NewOutgoingDialog(transport, "<sip:bob@127.0.0.1>;tag=peer1", line.account_);
  auto carol = NewOutgoingDialog(transport, "<sip:carol@127.0.0.1:5062>;tag=carol1", line.account_);
  bob->established = carol->established = true;
  Dialog& b = *bob;
  // Copied now because the bridge closes bob's dialog once dave has taken his place, and the
  // Call-ID is still needed after that to recognise the BYE.
  const std::string bobCallId = b.callId;
  const std::string bobTag = b.localTag;
  workers.Spawn(std::make_unique<Bridge>(clock, closer, std::move(bob), std::move(carol)));

  ASSERT_TRUE(transport.Inject(RequestIn(b, "OPTIONS", 80)));
  size_t asked = Await("OPTIONS sip:carol@127.0.0.1:5062 ");
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(asked).text, 200, "OK", {}, Sdp(41006), "carol1"), kCarol));
  size_t answered = Await("SIP/2.0 200 OK", asked);
  EXPECT_EQ(HeaderOf(transport.At(answered), "CSeq"), "80 OPTIONS");
  EXPECT_EQ(BodyOf(transport.At(answered)), Sdp(41006));
  EXPECT_NE(transport.At(answered).text.find("Supported: replaces"), std::string::npos);

  ASSERT_TRUE(transport.Inject(RequestIn(b, "OPTIONS", 81)));
  size_t again = Await("OPTIONS sip:carol@127.0.0.1:5062 ", asked + 1);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(again).text, 486, "Busy Here", {}, {}, "carol1"), kCarol));
  // A refusal is passed back with its own status, not turned into a general error, and the bridge
  // goes on.
  Await("SIP/2.0 486 Busy Here", again);

  // Dave replaces bob: the engine routes his INVITE by the Call-ID it names.
  const std::string replacing =
      "INVITE sip:alice@127.0.0.1:5069 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5064;branch=z9hG4bKdave\r\n"
      "From: <sip:dave@127.0.0.1>;tag=dave1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: dave-call\r\n"
      "CSeq: 1 INVITE\r\nContact: <sip:dave@127.0.0.1:5064>\r\nReplaces: " + bobCallId + ";to-tag=" + bobTag +
      ";from-tag=peer1\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(Sdp(42000).size()) +
      "\r\n\r\n" + Sdp(42000);
  std::optional<SipMessage> invite = Parse(replacing);
  invite->source = Endpoint{0x7f000001, 5064};
  // The message goes straight into bob's queue, because its own Call-ID, dave-call, names no
  // dialog yet. The source set above is where the 200 must go, as the check for port 5064 shows.
  b.Enqueue(std::move(*invite));
  size_t toCarol = Await("INVITE sip:carol@127.0.0.1:5062 ", again);
  EXPECT_EQ(BodyOf(transport.At(toCarol)), Sdp(42000));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(toCarol).text, 200, "OK", {}, Sdp(41008), "carol1"), kCarol));
  size_t toDave = Await("SIP/2.0 200 OK", toCarol);
  EXPECT_EQ(HeaderOf(transport.At(toDave), "Call-ID"), "dave-call");
  EXPECT_EQ(BodyOf(transport.At(toDave)), Sdp(41008));
  EXPECT_EQ(transport.At(toDave).destination, (Endpoint{0x7f000001, 5064}));
  EXPECT_TRUE(transport.SentStarting("BYE ").empty()) << "bob stays until dave's ACK";
  ASSERT_TRUE(transport.Inject("ACK sip:alice@127.0.0.1:5069 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5064;branch=z9hG4bKda\r\n"
                               "From: <sip:dave@127.0.0.1>;tag=dave1\r\nTo: " + HeaderOf(transport.At(toDave), "To") +
                                   "\r\nCall-ID: dave-call\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
                               Endpoint{0x7f000001, 5064}));
  size_t byeBob = Await("BYE sip:bob@127.0.0.1 ", toCarol);
  EXPECT_EQ(HeaderOf(transport.At(byeBob), "Call-ID"), bobCallId) << "the replaced dialog is closed";
  EXPECT_EQ(workers.size(), 1u) << "the bridge goes on with dave";
}

// ------------------------------------------------------------ probe

TEST_F(TransferTest, ProbeSendsInfoEvery750msThenOptionsAndGivesUpAt6s) {
  Established();
  Dialog& d = *line.dialog();
  Event stop;
  const int64_t start = clock.NowMs();
  FlowThread probe([&] { return ProbeDialog(TransactionContext{&stop, nullptr}, d) ? 1 : 0; });
  Await("INFO ");
  // The step of 250 ms divides the 750 ms interval, so every send and the end fall exactly on a
  // clock stop. Four INFO and four OPTIONS at 750 ms each make up the 6000 ms.
  RunClockWhile([&] { return !probe.done(); }, 250, 8000);
  ASSERT_EQ(probe.Join(), 0);
  EXPECT_EQ(clock.NowMs() - start, 6000);
  std::vector<int64_t> info, options;
  for (const SentDatagram& s : transport.SentStarting("INFO ")) info.push_back(s.at - start);
  for (const SentDatagram& s : transport.SentStarting("OPTIONS ")) options.push_back(s.at - start);
  EXPECT_EQ(info, (std::vector<int64_t>{0, 750, 1500, 2250}));
  EXPECT_EQ(options, (std::vector<int64_t>{3000, 3750, 4500, 5250}));
}

TEST_F(TransferTest, ProbeAnswerDecidesAlive) {
  struct Case {
    int status;
    bool alive;
  } cases[] = {{200, true}, {405, true}, {501, true}, {481, false}, {487, false}, {408, false}};
  for (const Case& c : cases) {
    Established();
    Dialog& d = *line.dialog();
    Event stop;
    // The earlier cases left their INFO requests in the list, so the search has to start at the
    // present end. Otherwise the answer would go to a probe that is already over.
    size_t before = transport.SentCount();
    FlowThread probe([&] { return ProbeDialog(TransactionContext{&stop, nullptr}, d) ? 1 : 0; });
    size_t info = Await("INFO ", before);
    ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(info).text, c.status, "X")));
    EXPECT_EQ(probe.Join(), c.alive ? 1 : 0) << c.status;
  }
  // A peer that must not be probed is alive without a word.
  Established();
  line.dialog()->flags |= kDialogNoLivenessProbe;
  size_t before = transport.SentCount();
  Event stop;
  EXPECT_TRUE(ProbeDialog(TransactionContext{&stop, nullptr}, *line.dialog()));
  EXPECT_EQ(transport.SentCount(), before);
}

// ------------------------------------------------------------ join

class FakePartner final : public JoinPartner {
 public:
  FakePartner(std::unique_ptr<Dialog> dialog, std::string domain) : dialog_(std::move(dialog)), domain_(std::move(domain)) {}
  std::string AccountDomain() const override { return domain_; }
  // Differs in case from the "alice" passed to JoinLines, as the domain does in the first join
  // test. That test still expects a REFER, so both parts of the account must be compared without
  // regard to case.
  std::string AccountUser() const override { return "Alice"; }
  bool IsIdle() const override { return false; }
  // Hands over at once and ignores the event; a second call would give null, because the dialog
  // has been moved out. The timeout is stored so that a test can check how long the caller was
  // ready to wait.
  std::unique_ptr<Dialog> RequestHandOver(int64_t timeoutMs, Event&) override {
    waitedMs = timeoutMs;
    return std::move(dialog_);
  }
  int64_t waitedMs = 0;

 private:
  std::unique_ptr<Dialog> dialog_;
  std::string domain_;
};

TEST_F(TransferTest, JoinOnOneAccountRefersThePeerWithReplacesThenHangsUpThePartnerDialog) {
  Established();
  auto partnerDialog = NewOutgoingDialog(transport, "<sip:carol@127.0.0.1:5062>;tag=carol1", line.account_);
  partnerDialog->established = true;
  const std::string carolCallId = partnerDialog->callId;
  // Worked out before the dialog moves into the partner, after which the test can no longer read
  // it.
  const std::string expected = ReferToReplacing(*partnerDialog);
  FakePartner partner(std::move(partnerDialog), "EXAMPLE.com");
  FlowThread flow([&] {
    JoinLines(line, &partner, "example.COM", "alice", TransferServices{&workers});
    return 0;
  });
  size_t refer = Await("REFER sip:bob@127.0.0.1 ");
  EXPECT_EQ(partner.waitedMs, kHandOverWaitMs);
  EXPECT_EQ(HeaderOf(transport.At(refer), "Refer-To"), expected);
  EXPECT_NE(expected.find("?Replaces=" + Escape(carolCallId) + "%3Bto-tag%3Dcarol1%3Bfrom-tag%3D"), std::string::npos);
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(refer).text, 202, "Accepted")));
  // Only the final sipfrag from bob completes the transfer. The partner's dialog with carol is
  // then hung up from this side, as the BYE with her Call-ID shows.
  ASSERT_TRUE(transport.Inject(RequestIn(*line.dialog(), "NOTIFY", 50, {}, "SIP/2.0 200 OK\r\n", "message/sipfrag")));
  ASSERT_EQ(flow.Join(), 0);
  size_t bye = Await("BYE sip:carol@127.0.0.1:5062 ", refer);
  EXPECT_EQ(HeaderOf(transport.At(bye), "Call-ID"), carolCallId);
  EXPECT_TRUE(transport.SentStarting("INVITE ").empty()) << "no bridge";
}

TEST_F(TransferTest, JoinAcrossAccountsBridgesInstead) {
  Established();
  auto partnerDialog = NewOutgoingDialog(transport, "<sip:carol@127.0.0.1:5062>;tag=carol1", line.account_);
  partnerDialog->established = true;
  FakePartner partner(std::move(partnerDialog), "other.example");
  FlowThread flow([&] {
    JoinLines(line, &partner, "example.com", "alice", TransferServices{&workers});
    return 0;
  });
  // Accounts that differ rule out a REFER from the start: none is sent and refused first. Bob is
  // asked for the offer here and carol gets it, the other way round from the blind transfer above.
  size_t reoffer = Await("INVITE sip:bob@127.0.0.1 ");
  EXPECT_TRUE(transport.SentStarting("REFER ").empty());
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(reoffer).text, 200, "OK", {}, Sdp(40004))));
  size_t toCarol = Await("INVITE sip:carol@127.0.0.1:5062 ", reoffer);
  EXPECT_EQ(BodyOf(transport.At(toCarol)), Sdp(40004));
  ASSERT_TRUE(transport.Inject(ResponseTo(transport.At(toCarol).text, 200, "OK", {}, Sdp(41004), "carol1"), kCarol));
  ASSERT_EQ(flow.Join(), 0);
  EXPECT_EQ(workers.size(), 1u);
  // Both dialogs now belong to the bridge in the worker list, so the Line must be left with none;
  // otherwise two owners would read the same call.
  EXPECT_EQ(line.dialog(), nullptr);
}

}  // namespace
}  // namespace telvano::sip::test
