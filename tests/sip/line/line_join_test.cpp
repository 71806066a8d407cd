// Two Lines joined on the manual clock: the joining Line takes its
// partner's dialog through the hand-over slot and, both Lines being on one
// account, refers its own peer to the partner's peer with Replaces; a
// partner that cannot hand over within 20 s leaves the joining call to end.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/headless_gui_loop.h"
#include "media/rtp/rtp_test_support.h"
#include "sip/call/call_fakes.h"
#include "sip/line/line.h"
#include "sip/message/sip_uri.h"
#include "sip/transfer/refer_text.h"
#include "support/memory_settings.h"

namespace telvano::sip::test {
namespace {

using namespace std::chrono_literals;
using telvano::test::WaitUntil;

class NoHost final : public LineHost {
 public:
  void AddLine(LineEndpoint*) override {}
  void RemoveLine(LineEndpoint*) override {}
  void AddRegistration(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
                       std::string_view, int) override {}
  void RemoveRegistration(std::string_view, std::string_view, std::string_view, std::string_view,
                          std::string_view, std::string_view) override {}
  void UnregisterAccounts() override {}
};

class JoinTest : public ::testing::Test {
 protected:
  JoinTest() : transport(clock), closer(transport), gui(clock), workers(clock) {
    settings.WriteUserInt("SIP", "RTPPortBase", telvano::test::FreeUdpPortBlock(20));
    closer.StartCloser();
    for (auto& line : lines) {
      line = std::make_unique<Line>(LineServices{transport, host, closer, gui, settings, sessionIds, mapper, nullptr,
                                                 "127.0.0.1", &workers},
                                    LineAccount{"Alice", "alice", "example.com", "", "alice", "secret"});
    }
  }
  ~JoinTest() override {
    for (auto& line : lines) {
      if (!line) continue;
      OnGui([&] { line->HangUp(); });
      line.reset();
    }
    workers.ReapAll();
    closer.Stop();
  }
  void OnGui(const std::function<void()>& work) {
    gui.Post(work);
    gui.RunPending();
  }
  // An answered call from `user` on line `i` (Call-ID "call-<user>", the
  // peer's tag "t-<user>").
  void Answered(int i, const std::string& user) {
    const std::string sdp = kPeerSdp;
    std::optional<SipMessage> invite =
        Parse("INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-" + user +
              "\r\nFrom: <sip:" + user + "@example.com>;tag=t-" + user +
              "\r\nTo: <sip:alice@example.com>\r\nCall-ID: call-" + user +
              "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + user + "@127.0.0.1:5060>\r\nContent-Type: application/sdp\r\n"
              "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    invite->source = kPeer;
    ASSERT_TRUE(lines[i]->OfferIncomingCall(*invite));
    ASSERT_TRUE(WaitUntil([&] { gui.RunPending(); return lines[i]->Answer(); }, 2000ms));
    ASSERT_TRUE(WaitUntil([&] { return !OkFor("call-" + user).empty(); }, 2000ms));
    const SentDatagram ok = OkFor("call-" + user).front();
    std::string to(Header(*ok.Parsed(), "To", "t"));
    ASSERT_TRUE(transport.Inject("ACK sip:alice@127.0.0.1:5069 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-a" +
                                 user + "\r\nFrom: <sip:" + user + "@example.com>;tag=t-" + user + "\r\nTo: " + to +
                                 "\r\nCall-ID: call-" + user + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return lines[i]->state() == LineState::kConnected; }, 2000ms));
    gui.RunPending();
  }
  std::vector<SentDatagram> OkFor(const std::string& callId) {
    std::vector<SentDatagram> out;
    for (const SentDatagram& d : transport.SentStarting("SIP/2.0 200 OK")) {
      if (d.text.find("Call-ID: " + callId + "\r\n") != std::string::npos &&
          d.text.find(" INVITE\r\n") != std::string::npos)
        out.push_back(d);
    }
    return out;
  }
  std::optional<SentDatagram> SentOf(const std::string& start, const std::string& callId) {
    for (const SentDatagram& d : transport.SentStarting(start)) {
      if (d.text.find("Call-ID: " + callId + "\r\n") != std::string::npos) return d;
    }
    return std::nullopt;
  }

  ManualClock clock;
  FakeTransport transport;
  DialogCloser closer;
  HeadlessGuiLoop gui;
  DetachedWorkerList workers;
  telvano::test::MemorySettings settings;
  SessionIdCounter sessionIds;
  telvano::test::FakeMapper mapper;
  NoHost host;
  std::unique_ptr<Line> lines[2];
};

TEST_F(JoinTest, JoinOnOneAccountRefersWithThePartnersReplacesAndEndsBothCalls) {
  Answered(0, "carol");
  Answered(1, "bob");
  OnGui([&] { lines[0]->JoinWith(*lines[1]); });
  std::optional<SentDatagram> refer;
  ASSERT_TRUE(WaitUntil([&] { return (refer = SentOf("REFER ", "call-carol")).has_value(); }, 3000ms));
  const std::string referTo(Header(*refer->Parsed(), "Refer-To", "r"));
  const ReferTarget target = ParseReferTo(referTo);
  EXPECT_EQ(target.target, "<sip:bob@example.com>");
  EXPECT_EQ(target.replaces.rfind("call-bob;to-tag=t-bob;from-tag=", 0), 0u) << target.replaces;
  ASSERT_TRUE(WaitUntil([&] { return lines[1]->state() == LineState::kIdle; }, 2000ms))
      << "the partner handed its dialog over";
  EXPECT_FALSE(SentOf("BYE ", "call-bob")) << "not before the transfer is done";

  ASSERT_TRUE(transport.Inject(ResponseTo(refer->text, 202, "Accepted", {}, {}, "t-carol")));
  std::optional<SipMessage> r = refer->Parsed();
  ASSERT_TRUE(transport.Inject("NOTIFY sip:alice@127.0.0.1:5069 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-n\r\n"
                               "From: " + std::string(Header(*r, "To", "t")) + "\r\nTo: " +
                               std::string(Header(*r, "From", "f")) +
                               "\r\nCall-ID: call-carol\r\nCSeq: 7 NOTIFY\r\nEvent: refer\r\n"
                               "Content-Type: message/sipfrag\r\nContent-Length: 16\r\n\r\nSIP/2.0 200 OK\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return lines[0]->state() == LineState::kIdle; }, 3000ms));
  ASSERT_TRUE(WaitUntil([&] { return SentOf("BYE ", "call-bob") && SentOf("BYE ", "call-carol"); }, 3000ms))
      << "the partner's dialog and then the Line's own are closed";
  EXPECT_EQ(transport.SentStarting("REFER ").size(), 1u);
  EXPECT_EQ(workers.size(), 0u);
}

TEST_F(JoinTest, PartnerThatDoesNotHandOverWithin20sLeavesTheJoiningCallToEnd) {
  Answered(0, "carol");
  Answered(1, "bob");
  // The partner is inside its hold re-INVITE, which bob has only answered
  // with 100: it does not look at the hand-over request for 25 s.
  OnGui([&] { lines[1]->SetHoldRequested(true); });
  std::optional<SentDatagram> hold;
  ASSERT_TRUE(WaitUntil([&] {
    for (const SentDatagram& d : transport.SentStarting("INVITE "))
      if (d.text.find("Call-ID: call-bob\r\n") != std::string::npos) hold = d;
    return hold.has_value();
  }, 2000ms));
  ASSERT_TRUE(transport.Inject(ResponseTo(hold->text, 100, "Trying")));
  std::this_thread::sleep_for(50ms);
  const int64_t joined = clock.NowMs();
  OnGui([&] { lines[0]->JoinWith(*lines[1]); });
  // The joining call thread has asked and now waits for the hand-over.
  ASSERT_TRUE(WaitUntil([&] { return lines[1]->HandOverRequested(); }, 2000ms));
  std::this_thread::sleep_for(50ms);
  clock.Advance(19900);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lines[0]->state(), LineState::kConnected) << "still waiting for the partner";
  clock.Advance(200);
  ASSERT_TRUE(WaitUntil([&] { return lines[0]->state() == LineState::kIdle; }, 3000ms));
  std::optional<SentDatagram> bye;
  ASSERT_TRUE(WaitUntil([&] { return (bye = SentOf("BYE ", "call-carol")).has_value(); }, 3000ms));
  EXPECT_GE(bye->at - joined, 20000);
  EXPECT_FALSE(SentOf("REFER ", "call-carol"));
  EXPECT_EQ(lines[1]->state(), LineState::kConnected) << "the partner keeps its call";
}

}  // namespace
}  // namespace telvano::sip::test
