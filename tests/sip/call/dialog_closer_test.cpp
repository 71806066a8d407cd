// The dialog closer's BYE and CANCEL back-off on the manual clock.

#include <gtest/gtest.h>

#include "sip/call/call_fakes.h"
#include "sip/dialog/dialog_closer.h"

namespace telvano::sip::test {
namespace {

class DialogCloserTest : public ::testing::Test {
 protected:
  DialogCloserTest() : transport(clock), closer(transport) {}
  // Stops the closer in the destructor body, which runs before the members are destroyed, so its
  // work has ended while the transport and clock it uses still exist.
  ~DialogCloserTest() override { closer.Stop(); }

  // Marks the dialog established by hand, with the peer's tag already in the address, so
  // CloseDialog has something to end with a BYE without an INVITE exchange first.
  std::unique_ptr<Dialog> Established() {
    DialogAccount account{"<sip:alice@127.0.0.1>", "alice", "alice", "secret", ""};
    auto d = NewOutgoingDialog(transport, "<sip:bob@127.0.0.1>;tag=peer1", account);
    d->established = true;
    return d;
  }

  bool WaitUntilIdle() {
    return telvano::test::WaitUntil([&] { return closer.idleEvent().IsSet(); }, std::chrono::seconds(5));
  }

  // Order matters: transport is built from clock and closer from transport, and destruction runs
  // the other way round.
  ManualClock clock;
  FakeTransport transport;
  DialogCloser closer;
};

TEST_F(DialogCloserTest, UnansweredByeIsSentSixTimesWithDoublingIntervalsThenGivenUp) {
  int64_t start = clock.NowMs();
  closer.CloseDialog(Established());
  closer.StartCloser();
  ASSERT_TRUE(transport.WaitSent(1));
  const int64_t steps[] = {500, 1000, 2000, 4000, 8000};
  for (size_t i = 0; i < 5; ++i) {
    // The closer has to be waiting on the clock before time moves, or this interval would be
    // measured from a later start. Round i waits for datagram i + 2, as the first went out before
    // the loop.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(steps[i]);
    ASSERT_TRUE(transport.WaitSent(i + 2));
  }
  ASSERT_TRUE(clock.WaitForWaiters(1));
  // The sixth BYE went at 15500 ms, so this brings the clock to 25100 ms.
  clock.Advance(9600);  // past 25 s
  ASSERT_TRUE(WaitUntilIdle());
  std::vector<SentDatagram> byes = transport.SentStarting("BYE ");
  ASSERT_EQ(byes.size(), 6u);
  const int64_t at[] = {0, 500, 1500, 3500, 7500, 15500};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(byes[i].at - start, at[i]);
  EXPECT_EQ(byes[5].text, byes[0].text);
  clock.Advance(20000);
  EXPECT_EQ(transport.SentStarting("BYE ").size(), 6u);
  EXPECT_EQ(closer.JobCount(), 1u) << "kept to absorb late messages";
}

TEST_F(DialogCloserTest, ChallengedByeIsResentWithCredentials) {
  closer.CloseDialog(Established());
  closer.StartCloser();
  ASSERT_TRUE(transport.WaitSent(1));
  std::string bye = transport.At(0).text;
  ASSERT_TRUE(transport.Inject(ResponseTo(bye, 407, "Proxy Authentication Required",
                                          "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n1\"\r\n")));
  ASSERT_TRUE(transport.WaitSent(2));
  SentDatagram second = transport.At(1);
  EXPECT_EQ(second.Method(), "BYE");
  EXPECT_NE(second.text.find("Proxy-Authorization: Digest username=\"alice\",realm=\"r\",nonce=\"n1\""),
            std::string::npos);
  // Answering the second BYE ends the exchange, so the closer becomes idle without the clock
  // moving.
  ASSERT_TRUE(transport.Inject(ResponseTo(second.text, 200, "OK")));
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(transport.SentStarting("BYE ").size(), 2u);
}

TEST_F(DialogCloserTest, AnswerAfterCancelIsAcknowledgedAndEndedWithBye) {
  DialogAccount account{"<sip:alice@127.0.0.1>", "alice", "alice", "secret", ""};
  auto dialog = NewOutgoingDialog(transport, "<sip:bob@127.0.0.1>", account);
  OutgoingRequest invite = BuildInvite(*dialog, "v=0\r\n", {}, false);
  closer.AbandonInvite(std::move(dialog), invite, true);
  closer.StartCloser();
  ASSERT_TRUE(transport.WaitSent(1));
  EXPECT_EQ(transport.At(0).Method(), "CANCEL");
  // This answers the INVITE although its CANCEL is out: the call now exists at the peer, so it
  // must be acknowledged and then ended. Port 5070 in the Contact shows below that the BYE follows
  // it.
  ASSERT_TRUE(transport.Inject(ResponseTo(invite.text, 200, "OK", "Contact: <sip:bob@127.0.0.1:5070>\r\n")));
  ASSERT_TRUE(transport.WaitSent(3));
  EXPECT_EQ(transport.At(1).Method(), "ACK");
  EXPECT_EQ(transport.At(2).Method(), "BYE");
  // The dialog started without a peer tag, so this one was taken from the 200.
  EXPECT_NE(transport.At(2).text.find("To: <sip:bob@127.0.0.1>;tag=peer1"), std::string::npos);
  EXPECT_EQ(transport.At(2).destination, (Endpoint{0x7f000001, 5070}));
}

TEST_F(DialogCloserTest, LateRequestsAreAnsweredAndOldJobsDeleted) {
  DialogAccount account{"<sip:alice@127.0.0.1>", "alice", "alice", "secret", ""};
  auto dialog = NewOutgoingDialog(transport, "<sip:bob@127.0.0.1>", account);
  std::string callId = dialog->callId;
  std::string from = dialog->localFrom;
  closer.CloseDialog(std::move(dialog));
  closer.StartCloser();
  // The dialog was never established, so closing it sends nothing and the 487 below is datagram 0.
  ASSERT_TRUE(WaitUntilIdle());
  std::string info = "INFO sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKi\r\n"
                     "From: <sip:bob@127.0.0.1>;tag=peer1\r\nTo: " + from + "\r\nCall-ID: " + callId +
                     "\r\nCSeq: 9 INFO\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(transport.Inject(info));
  ASSERT_TRUE(transport.WaitSent(1));
  EXPECT_EQ(transport.At(0).text.rfind("SIP/2.0 487 Request Terminated", 0), 0u);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  // One millisecond past ten minutes; deleting the job also removes its dialog from the transport.
  clock.Advance(600001);
  ASSERT_TRUE(telvano::test::WaitUntil([&] { return closer.JobCount() == 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(transport.DialogCount(), 0u);
}

}  // namespace
}  // namespace telvano::sip::test
