// Dialog creation, the in-dialog request table and NextMessage's checks.

#include <gtest/gtest.h>

#include "sip/call/call_fakes.h"
#include "sip/dialog/dialog.h"

namespace telvano::sip::test {
namespace {

// The tests lean on details of this text: two Record-Route lines, a Contact port (5062) unlike the
// Via port (5060), and a To without a tag, which the dialog has to add itself.
const char* kInvite =
    "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKone\r\n"
    "Record-Route: <sip:p1;lr>\r\nRecord-Route: <sip:p2;lr>\r\n"
    "From: \"Bob\" <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: dlg-1\r\n"
    "CSeq: 4 INVITE\r\nContact: <sip:bob@127.0.0.1:5062>\r\nUser-Agent: Gigaset A1\r\nContent-Length: 0\r\n\r\n";

class DialogTest : public ::testing::Test {
 protected:
  // The start time makes the first CSeq number predictable: 1000777 ms leads to the 777 expected
  // below.
  DialogTest() : clock(1000777), transport(clock) {}
  std::unique_ptr<Dialog> Incoming() {
    std::optional<SipMessage> invite = Parse(kInvite);
    // The sender's address is not part of the message text, so it is filled in after parsing.
    invite->source = kPeer;
    return NewIncomingDialog(transport, *invite, DialogAccount{"", "alice", "a", "p", ""});
  }
  // Builds a request as the peer would send it: its own tag is in From, and To is the dialog's
  // localFrom, local tag included. The branch is made from the method, so two calls with the same
  // method and number give identical bytes, which a repeat needs.
  std::string InDialog(const Dialog& d, const std::string& method, int cseq = 10) {
    return method + " sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK" + method +
           "\r\nFrom: \"Bob\" <sip:bob@127.0.0.1>;tag=bobtag\r\nTo: " + d.localFrom + "\r\nCall-ID: " + d.callId +
           "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\nContent-Length: 0\r\n\r\n";
  }
  ManualClock clock;
  FakeTransport transport;
};

TEST_F(DialogTest, IncomingDialogTakesItsIdentifiersFromTheInvite) {
  auto d = Incoming();
  EXPECT_EQ(d->callId, "dlg-1");
  EXPECT_EQ(d->inviteCseq, "4 INVITE");
  EXPECT_EQ(d->inviteVia, "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKone");
  EXPECT_EQ(d->localFrom, "<sip:alice@127.0.0.1>;tag=" + d->localTag);
  EXPECT_EQ(d->remoteTo, "\"Bob\" <sip:bob@127.0.0.1>;tag=bobtag");
  // The Record-Route lines are joined in the order received, which is the order the called side
  // has to use.
  EXPECT_EQ(d->routeSet, "<sip:p1;lr>,<sip:p2;lr>");
  EXPECT_FALSE(d->routeIsPreloaded);
  EXPECT_EQ(d->remoteTarget, "sip:bob@127.0.0.1:5062");
  EXPECT_EQ(d->flags, kDialogNoLivenessProbe);
  EXPECT_EQ(d->cseq, 777u);
  EXPECT_EQ(transport.DialogCount(), 1u);
  // Destroying the dialog is what takes it off the transport; no separate call is needed.
  d.reset();
  EXPECT_EQ(transport.DialogCount(), 0u);
}

TEST_F(DialogTest, CallerWithoutContactIsReachedAtItsFromAddress) {
  std::string text = kInvite;
  // Cuts from the Contact name up to the next header, so the line break goes too and the message
  // stays well formed.
  text.erase(text.find("Contact: "), text.find("User-Agent") - text.find("Contact: "));
  std::optional<SipMessage> invite = Parse(text);
  ASSERT_TRUE(invite);
  invite->source = kPeer;
  auto d = NewIncomingDialog(transport, *invite, DialogAccount{"", "alice", "a", "p", ""});
  EXPECT_EQ(d->remoteTarget, "sip:bob@127.0.0.1");
}

TEST_F(DialogTest, OutgoingAndRedirectDialogs) {
  // The address has nothing after the @, so the dialog completes it with the transport's public
  // address and port. The proxy becomes a loose route known before any INVITE, hence
  // routeIsPreloaded.
  DialogAccount account{"\"Al\" <sip:alice@>", "alice", "a", "p", "proxy.example:5070"};
  auto d = NewOutgoingDialog(transport, "\"B\" <sip:bob@host>", account);
  EXPECT_EQ(d->localFrom, "\"Al\" <sip:alice@203.0.113.5:5069>;tag=" + d->localTag);
  EXPECT_EQ(d->remoteTarget, "sip:bob@host");
  EXPECT_EQ(d->routeSet, "<sip:proxy.example:5070;lr>");
  EXPECT_TRUE(d->routeIsPreloaded);
  EXPECT_TRUE(d->inviteCseq.empty());
  // A redirect is a new call to another target: Call-ID and local tag are fresh, while the To
  // address and the route through the proxy are carried over.
  auto r = NewRedirectDialog(*d, "sip:carol@elsewhere");
  EXPECT_NE(r->callId, d->callId);
  EXPECT_NE(r->localTag, d->localTag);
  EXPECT_EQ(r->localFrom, "\"Al\" <sip:alice@203.0.113.5:5069>;tag=" + r->localTag);
  EXPECT_EQ(r->remoteTo, d->remoteTo);
  EXPECT_EQ(r->remoteTarget, "sip:carol@elsewhere");
  EXPECT_EQ(r->routeSet, d->routeSet);
}

// One row of the method table; continues is the value HandleInDialogRequest must return, false
// meaning that the request ended the dialog.
struct TableCase {
  const char* method;
  const char* answer;  // start of the response, or "" for none
  bool continues;
};

class InDialogTable : public DialogTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(InDialogTable, AnswersByMethod) {
  auto d = Incoming();
  d->established = true;
  std::optional<SipMessage> request = Parse(InDialog(*d, GetParam().method));
  request->source = kPeer;
  // The callback supplies the session description, which the OPTIONS answer is checked for below.
  EXPECT_EQ(HandleInDialogRequest(*d, *request, [] { return std::string("v=0\r\n"); }), GetParam().continues);
  // ACK takes this way out: SIP does not answer an ACK, so nothing may be sent at all.
  if (std::string(GetParam().answer).empty()) {
    EXPECT_EQ(transport.SentCount(), 0u);
    return;
  }
  ASSERT_EQ(transport.SentCount(), 1u);
  std::string sent = transport.At(0).text;
  EXPECT_EQ(sent.rfind(GetParam().answer, 0), 0u) << sent;
  // The response has to repeat the request's To, local tag included, or the peer could not match
  // it to the dialog.
  EXPECT_NE(sent.find("To: " + d->localFrom), std::string::npos);
  if (std::string(GetParam().method) == "OPTIONS") {
    EXPECT_NE(sent.find("Contact: <sip:alice@127.0.0.1:5069>"), std::string::npos);
    EXPECT_NE(sent.find("Supported: replaces"), std::string::npos);
    EXPECT_NE(sent.find("Content-Type: application/sdp"), std::string::npos);
  }
  if (!GetParam().continues) {
    EXPECT_FALSE(d->established);
  }
}

// BYE alone ends the dialog. INVITE and REFER are put off with 491, and MESSAGE stands for a
// method without support. The method doubles as the test's name, so it may appear in one row only.
INSTANTIATE_TEST_SUITE_P(Methods, InDialogTable,
                         ::testing::Values(TableCase{"BYE", "SIP/2.0 200 OK", false},
                                           TableCase{"OPTIONS", "SIP/2.0 200 OK", true},
                                           TableCase{"ACK", "", true},
                                           TableCase{"NOTIFY", "SIP/2.0 200 OK", true},
                                           TableCase{"CANCEL", "SIP/2.0 200 OK", true},
                                           TableCase{"INFO", "SIP/2.0 200 OK", true},
                                           TableCase{"INVITE", "SIP/2.0 491 Request Pending", true},
                                           TableCase{"REFER", "SIP/2.0 491 Request Pending", true},
                                           TableCase{"MESSAGE", "SIP/2.0 501 Not Implemented", true}),
                         [](const auto& info) { return std::string(info.param.method); });

TEST_F(DialogTest, CopiesOfTheOwnInviteAreDroppedAndALoopGets482) {
  auto d = Incoming();
  std::string sameVia = kInvite;
  std::string otherVia = kInvite;
  otherVia.replace(otherVia.find("z9hG4bKone"), 10, "z9hG4bKtwo");
  // Both copies share Call-ID, From tag and CSeq with the dialog's INVITE. The same branch marks a
  // retransmission, dropped silently; a different one means that the request arrived by a second
  // path, which gets the 482.
  ASSERT_TRUE(transport.Inject(sameVia));
  ASSERT_TRUE(transport.Inject(otherVia));
  ASSERT_TRUE(transport.Inject(InDialog(*d, "INFO", 5)));
  // A single call works through all three messages: it disposes of both copies and returns the
  // INFO behind them, leaving the queue empty and the event clear.
  std::optional<SipMessage> next = NextMessage(*d, 0);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->method, "INFO");
  ASSERT_EQ(transport.SentCount(), 1u);
  EXPECT_EQ(transport.At(0).text.rfind("SIP/2.0 482 Loop Detected", 0), 0u);
  EXPECT_FALSE(d->event.IsSet());
}

TEST_F(DialogTest, RepeatedRequestIsAnsweredFromTheCache) {
  auto d = Incoming();
  std::string info = InDialog(*d, "INFO", 5);
  ASSERT_TRUE(transport.Inject(info));
  std::optional<SipMessage> first = NextMessage(*d, 0);
  ASSERT_TRUE(first);
  // Sends the first answer, which the dialog keeps for a repeat of the same request.
  HandleInDialogRequest(*d, *first);
  ASSERT_TRUE(transport.Inject(info));
  // NextMessage answers the repeat itself and hands nothing on, so the caller does not act on one
  // request twice. The second answer is byte for byte the first.
  EXPECT_FALSE(NextMessage(*d, 0));
  ASSERT_EQ(transport.SentCount(), 2u);
  EXPECT_EQ(transport.At(1).text, transport.At(0).text);
}

TEST_F(DialogTest, MessagesForOtherTagsAreNotTaken) {
  auto d = Incoming();
  std::string other = InDialog(*d, "BYE");
  // The 5 is the length of \";tag=\", so the whole parameter is swapped. Call-ID and From still
  // match, which leaves the local tag as the reason for refusal.
  other.replace(other.find(";tag=" + d->localTag), 5 + d->localTag.size(), ";tag=zzz");
  EXPECT_FALSE(transport.Inject(other));
  EXPECT_TRUE(transport.Inject(InDialog(*d, "BYE")));
}

}  // namespace
}  // namespace telvano::sip::test
