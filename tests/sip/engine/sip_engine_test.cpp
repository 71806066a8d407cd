// The engine run in-process on 127.0.0.1 with a real socket and the system
// clock; the far side is a plain UDP socket of the test. Only the receive
// path and binding are exercised here: no wait in these tests depends on
// protocol time.
#include "sip/engine/sip_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "foundation/home_paths.h"
#include "sip/message/torture_messages.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano::sip {
namespace {

using platform::Ipv4Address;
using platform::UdpSocket;

const Ipv4Address kLoopback = Ipv4Address::Of(127, 0, 0, 1);

// Offered calls arrive on the engine thread; the test reads them on its own.
class FakeLine : public LineEndpoint {
 public:
  FakeLine(std::string user, bool accepts) : user_(std::move(user)), accepts_(accepts) {}
  std::string UserName() const override { return user_; }
  bool OfferIncomingCall(SipMessage& invite) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++offers_;
    if (!accepts_) return false;
    takenCallId_ = std::string(HeaderFull(invite, "Call-ID"));
    takenFrom_ = invite.source;
    return true;
  }
  bool IsIdle() const override { return accepts_; }
  int offers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offers_;
  }
  // The Call-ID and source of the INVITE taken.
  std::string takenCallId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return takenCallId_;
  }
  Endpoint takenFrom() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return takenFrom_;
  }

 private:
  const std::string user_;
  const bool accepts_;
  mutable std::mutex mutex_;
  int offers_ = 0;
  std::string takenCallId_;
  Endpoint takenFrom_;
};

class SipEngineTest : public ::testing::Test {
 protected:
  SipEngineTest() : log_(clock_, dir_ / "Logs") {
    settings_.WriteUserInt("SIP", "STUN", 0);
    EXPECT_EQ(peer_.Bind(kLoopback, 0), UdpSocket::BindResult::kOk);
  }
  ~SipEngineTest() override {
    if (engine_) engine_->Stop();
  }

  // A Line the engine knows from StartEngine on; it lives as long as the
  // test, so the engine (stopped first) never offers to a Line that went.
  FakeLine& AddFakeLine(std::string user, bool accepts) {
    fakeLines_.push_back(std::make_unique<FakeLine>(std::move(user), accepts));
    return *fakeLines_.back();
  }

  void StartEngine(int port) {
    settings_.WriteUserInt("SIP", "Port", port);
    engine_ = std::make_unique<SipEngine>(
        SipEngineServices{clock_, settings_, log_, sessionIds_, stun_, noGateway_, "127.0.0.1"});
    for (auto& line : fakeLines_) engine_->AddLine(line.get());
    engine_->Start();
    ASSERT_TRUE(engine_->readyEvent().Wait(clock_, 5000));
    enginePort_ = engine_->BoundPort();
    ASSERT_NE(enginePort_, 0);
  }

  void Send(const std::string& text) {
    peer_.SendTo({kLoopback, enginePort_},
                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // The next datagram for the peer, or empty after `limitMs`.
  std::string Receive(int64_t limitMs = 2000) {
    uint8_t buffer[4096];
    const int64_t deadline = clock_.NowMs() + limitMs;
    while (clock_.NowMs() < deadline) {
      WaitAny(clock_, std::span<Event* const>(), deadline - clock_.NowMs(), peer_.fd());
      const int n = peer_.ReceiveFrom(buffer);
      if (n >= 0) return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    return "";
  }
  std::string Request(const std::string& method, const std::string& user, const std::string& callId,
                      const std::string& extra = "") {
    return method + " sip:" + user + "@127.0.0.1:" + std::to_string(enginePort_) +
           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_.LocalPort()) +
           ";branch=z9hG4bK-" + callId + "\r\nFrom: <sip:carol@127.0.0.1>;tag=t1\r\nTo: <sip:" + user +
           "@127.0.0.1>\r\nCall-ID: " + callId + "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
  }
  std::string LogText() { return test::ReadFile(log_.CurrentFilePath()); }
  // The engine logs right after it answers, so give it a moment.
  bool Logged(const std::string& line) {
    return test::WaitUntil([&] { return LogText().find(line + "\r\n") != std::string::npos; },
                           std::chrono::seconds(2));
  }

  test::TempDir dir_;
  SystemClock clock_;
  test::MemorySettings settings_;
  ActivityLog log_;
  SessionIdCounter sessionIds_;
  StunClientState stun_;
  NoGatewayPortMapper noGateway_;
  std::vector<std::unique_ptr<FakeLine>> fakeLines_;
  std::unique_ptr<SipEngine> engine_;
  UdpSocket peer_;
  uint16_t enginePort_ = 0;
};

TEST_F(SipEngineTest, BusyLineAnsweredFromCacheWithoutSecondOffer) {
  FakeLine& busy = AddFakeLine("Bob", false);
  StartEngine(test::FreeUdpPort());

  const std::string invite = Request("INVITE", "bob", "busy-1");
  Send(invite);
  const std::string first = Receive();
  EXPECT_EQ(first.rfind("SIP/2.0 486 Busy Here\r\n", 0), 0u) << first;
  Send(invite);
  EXPECT_EQ(Receive(), first);
  EXPECT_EQ(busy.offers(), 1);
  // Shown without the tag, which changes with every call.
  EXPECT_TRUE(Logged("Busy - reject incoming call from: <sip:carol@127.0.0.1>"));

  // Another user: no Line matches.
  Send(Request("INVITE", "dave", "busy-2"));
  EXPECT_EQ(Receive().rfind("SIP/2.0 404 Not Found\r\n", 0), 0u);
  EXPECT_EQ(busy.offers(), 1);

  // Do-not-disturb rejects calls but OPTIONS is answered as before.
  engine_->SetDoNotDisturb(true);
  Send(Request("INVITE", "bob", "busy-3"));
  EXPECT_EQ(Receive().rfind("SIP/2.0 480 Temporarily Unavailable\r\n", 0), 0u);
  EXPECT_TRUE(Logged("DND is on - reject incoming call from: <sip:carol@127.0.0.1>"));
  Send(Request("OPTIONS", "bob", "busy-4"));
  const std::string options = Receive();
  EXPECT_EQ(options.rfind("SIP/2.0 486 Busy Here\r\n", 0), 0u) << options;
  EXPECT_NE(options.find("Content-Type: application/sdp\r\n"), std::string::npos);
  EXPECT_NE(options.find("\r\nAllow: "), std::string::npos);
}

TEST_F(SipEngineTest, IdleLineTakesInviteAndAnswersOptions) {
  FakeLine& other = AddFakeLine("carol", true);
  FakeLine& idle = AddFakeLine("bob", true);
  StartEngine(test::FreeUdpPort());

  Send(Request("INVITE", "BOB", "idle-1"));
  ASSERT_TRUE(test::WaitUntil([&] { return idle.offers() == 1; }, std::chrono::seconds(2)));
  EXPECT_EQ(other.offers(), 0);
  EXPECT_EQ(idle.takenCallId(), "idle-1");
  EXPECT_EQ(idle.takenFrom(), (Endpoint{0x7f000001, peer_.LocalPort()}));

  Send(Request("OPTIONS", "bob", "idle-2"));
  const std::string answer = Receive();
  EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nv=0\r\n"), std::string::npos);
  // A repeat is answered by building the answer again, with a fresh offer,
  // as often as it comes (an OPTIONS answer is not kept).
  for (int i = 0; i < 20; ++i) {
    Send(Request("OPTIONS", "bob", "idle-2"));
    const std::string again = Receive();
    ASSERT_EQ(again.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << i << again;
    ASSERT_NE(again.find("\r\nv=0\r\n"), std::string::npos);
  }
  // Replaces naming no open dialog.
  Send(Request("INVITE", "bob", "idle-3", "Replaces: nosuch@host;to-tag=1;from-tag=2\r\n"));
  EXPECT_EQ(Receive().rfind("SIP/2.0 481 Call/Transaction Does Not Exist\r\n", 0), 0u);
}

// Each torture message, then an OPTIONS as a probe: whatever arrives
// before the probe's answer is the engine's answer to the message (the
// engine handles datagrams in order). An invalid request gets 400 (505 for
// an unknown version) or nothing and never reaches a Line; the valid ones
// are handled as before; the phone keeps answering OPTIONS throughout.
TEST_F(SipEngineTest, TortureMessagesAreRefusedOrHandledAndOptionsStillAnswered) {
  FakeLine& user = AddFakeLine("user", true);
  FakeLine& watson = AddFakeLine("t.watson", true);
  StartEngine(test::FreeUdpPort());
  int probe = 0;
  for (const torture::TortureMessage& t : torture::TortureMessages()) {
    SCOPED_TRACE(t.name);
    const int offersBefore = user.offers() + watson.offers();
    Send(t.text);
    const std::string probeId = "probe-" + std::to_string(++probe);
    Send(Request("OPTIONS", "user", probeId));
    std::vector<std::string> answers;
    std::string probeAnswer;
    for (int i = 0; i < 4 && probeAnswer.empty(); ++i) {
      std::string d = Receive();
      if (d.empty()) break;
      (d.find("\r\nCall-ID: " + probeId + "\r\n") != std::string::npos ? probeAnswer : answers.emplace_back()) = d;
    }
    EXPECT_EQ(probeAnswer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << probeAnswer;
    EXPECT_LE(answers.size(), 1u);
    const std::string answer = answers.empty() ? "" : answers[0];
    const bool refused = answer.rfind("SIP/2.0 400 ", 0) == 0 || answer.rfind("SIP/2.0 505 ", 0) == 0;
    if (t.valid) {
      EXPECT_FALSE(refused) << answer;
    } else {
      EXPECT_TRUE(answer.empty() || refused) << answer;
      EXPECT_EQ(user.offers() + watson.offers(), offersBefore) << "an invalid INVITE rang";
    }
  }
}

TEST_F(SipEngineTest, TakenPortMovesToTheNextAndRegistersFromIt) {
  UdpSocket squatter;
  const int port = test::FreeUdpPort();
  ASSERT_EQ(squatter.Bind(kLoopback, static_cast<uint16_t>(port)), UdpSocket::BindResult::kOk);
  StartEngine(port);
  EXPECT_EQ(enginePort_, port + 1);
  EXPECT_NE(LogText().find("SIP Private IP is: 127.0.0.1:" + std::to_string(port + 1) + "\r\n"), std::string::npos);

  const std::string server = "127.0.0.1:" + std::to_string(peer_.LocalPort());
  engine_->AddRegistration("example.test", server, "sip:alice@example.test", "alice", "alice", "pw", 90);
  engine_->RequestRebind();  // wakes the loop soon; the registration is due at once
  Send("\r\n\r\n");         // and a keep-alive datagram wakes it now (dropped: not SIP)
  std::string reg = Receive(5000);
  // The re-bind makes the registration due again; take the first REGISTER.
  ASSERT_EQ(reg.rfind("REGISTER sip:example.test SIP/2.0\r\n", 0), 0u) << reg;
  EXPECT_NE(reg.find("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port + 1) + ";rport;branch="), std::string::npos);
  EXPECT_NE(reg.find("Contact: <sip:alice@127.0.0.1:" + std::to_string(port + 1) + ">;expires=3600;q=0.90\r\n"),
            std::string::npos);

  // The engine stops: it unregisters with expires 0.
  std::thread stopper([&] { engine_->Stop(); });
  std::string unreg;
  for (int i = 0; i < 5 && unreg.find(";expires=0;") == std::string::npos; ++i) unreg = Receive(3000);
  EXPECT_NE(unreg.find(";expires=0;q=0.90\r\n"), std::string::npos) << unreg;
  // Answered at once, the engine need not wait out its 2000 ms.
  if (auto m = Parse(unreg)) {
    Send("SIP/2.0 200 OK\r\nCall-ID: " + std::string(HeaderFull(*m, "Call-ID")) + "\r\nCSeq: " +
         std::string(HeaderFull(*m, "CSeq")) + "\r\nContent-Length: 0\r\n\r\n");
  }
  const auto before = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace telvano::sip
