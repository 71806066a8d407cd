#include "net/stun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "net/public_address.h"
#include "net/traffic.h"
#include "support/memory_log.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using platform::UdpSocket;

const Ipv4Address kLoopback = Ipv4Address::Of(127, 0, 0, 1);
constexpr uint32_t kCounter = 0x12345678;

std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// A MAPPED-ADDRESS attribute; a `length` below 8 declares and carries only
// that many value bytes.
std::vector<uint8_t> MappedAttribute(uint16_t port, Ipv4Address a, uint16_t length = 8, uint8_t family = 1) {
  const uint8_t value[8] = {0, family, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
                            a.octets[0], a.octets[1], a.octets[2], a.octets[3]};
  std::vector<uint8_t> v = {0x00, 0x01, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  for (size_t i = 0; i < std::min<size_t>(length, 8); ++i) v.push_back(value[i]);
  return v;
}

std::vector<uint8_t> Shortened(std::vector<uint8_t> v) {
  v.pop_back();
  return v;
}

// A binding response for `counter`; `declared` < 0 declares the real length.
std::vector<uint8_t> Response(uint32_t counter, const std::vector<uint8_t>& attributes, int declared = -1,
                              uint16_t type = 0x0101) {
  std::vector<uint8_t> r(20 + attributes.size(), 0);
  const size_t length = declared < 0 ? attributes.size() : static_cast<size_t>(declared);
  r[0] = type >> 8;
  r[1] = type & 0xff;
  r[2] = static_cast<uint8_t>(length >> 8);
  r[3] = static_cast<uint8_t>(length);
  for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<uint8_t>(counter >> (8 * i));
  std::copy(attributes.begin(), attributes.end(), r.begin() + 20);
  return r;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(StunMessage, RequestAndProbeBytes) {
  auto request = BuildBindingRequest(0x12345678);
  EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.end()),
            Bytes({0, 1, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto probe = BuildFilteringProbe(0x0a0b0c0d);
  EXPECT_EQ(std::vector<uint8_t>(probe.begin(), probe.end()),
            Bytes({0, 1, 0, 8, 0, 0, 0, 0, 0x0d, 0x0c, 0x0b, 0x0a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 0, 0, 4}));

  StunClientState state;
  EXPECT_EQ(state.NextTransaction(), 0x12345678u);
  EXPECT_EQ(state.NextTransaction(), 0x12345679u);
  EXPECT_EQ(state.serverChoice(), 0);
  state.FlipServerChoice();
  EXPECT_EQ(state.serverChoice(), 1);
  state.FlipServerChoice();
  EXPECT_EQ(state.serverChoice(), 0);
}

TEST(StunMessage, ResponseAcceptance) {
  const Ipv4Address mapped = Ipv4Address::Of(198, 51, 100, 7);
  const auto good = MappedAttribute(40000, mapped);
  const auto other = Bytes({0x80, 0x20, 0, 4, 1, 2, 3, 4});  // an attribute a classic client skips
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool usable;
  } cases[] = {
      {"plain", Response(kCounter, good), true},
      {"after another attribute", Response(kCounter, Concat(other, good)), true},
      {"wrong transaction", Response(kCounter + 1, good), false},
      {"binding request type", Response(kCounter, good, -1, 0x0001), false},
      {"error response type", Response(kCounter, good, -1, 0x0111), false},
      {"shorter than a header", Shortened(Response(kCounter, {})), false},
      {"no attributes", Response(kCounter, {}), false},
      {"short mapped address", Response(kCounter, MappedAttribute(40000, mapped, 4)), false},
      {"short one first decides", Response(kCounter, Concat(MappedAttribute(1, mapped, 4), good)), false},
      {"IPv6 family", Response(kCounter, MappedAttribute(40000, mapped, 8, 2)), false},
      {"declared length beyond datagram", Response(kCounter, good, 400), true},
      {"declared length hides attribute", Response(kCounter, good, 0), false},
      {"attribute length beyond message", Response(kCounter, Bytes({0, 1, 0, 50, 0, 1, 0, 9})), false},
  };
  for (const auto& c : cases) {
    auto result = ParseBindingResponse(c.datagram, kCounter);
    EXPECT_EQ(result.has_value(), c.usable) << c.name;
    if (result && c.usable) {
      EXPECT_EQ(*result, (MappedAddress{mapped, 40000})) << c.name;
    }
  }
}

// StunQuery on a manual clock against a scripted server socket on loopback.
class StunQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(client_.Bind(kLoopback, 0), UdpSocket::BindResult::kOk);
    ASSERT_EQ(server_.Bind(kLoopback, 0), UdpSocket::BindResult::kOk);
    serverText_ = "127.0.0.1:" + std::to_string(server_.LocalPort());
  }
  void StartQuery() {
    worker_ = std::thread([this] { result_ = StunQuery({clock_, &stop_}, state_, serverText_, client_); });
  }
  // The next datagram the server receives (real-time bound).
  std::vector<uint8_t> ServerReceive(SocketAddress* from = nullptr) {
    std::vector<uint8_t> buffer(2048);
    int n = -1;
    test::WaitUntil([&] { return (n = server_.ReceiveFrom(buffer, from)) >= 0; }, std::chrono::seconds(5));
    buffer.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buffer;
  }
  void TearDown() override {
    if (worker_.joinable()) {
      stop_.Set();
      worker_.join();
    }
  }

  ManualClock clock_;
  Event stop_;
  StunClientState state_;
  UdpSocket client_, server_;
  std::string serverText_;
  std::thread worker_;
  StunResult result_;
};

TEST_F(StunQueryTest, ThreeSendsOf230MsThenFailure) {
  StartQuery();
  for (uint32_t send = 0; send < 3; ++send) {
    auto request = ServerReceive();
    auto expected = BuildBindingRequest(kCounter);  // one transaction for all three sends
    ASSERT_EQ(request, std::vector<uint8_t>(expected.begin(), expected.end())) << send;
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    clock_.Advance(229);
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    uint8_t none[32];
    EXPECT_EQ(server_.ReceiveFrom(none), -1) << "resent before 230 ms";
    clock_.Advance(1);
  }
  worker_.join();
  EXPECT_EQ(result_.result, kStunFailed);
  EXPECT_EQ(state_.NextTransaction(), kCounter + 1);
}

TEST_F(StunQueryTest, IgnoresWrongTransactionAndStrangerThenTakesAnswer) {
  StartQuery();
  SocketAddress from;
  auto request = ServerReceive(&from);
  ASSERT_EQ(request.size(), 20u);
  const auto answer = Response(kCounter, MappedAttribute(40000, Ipv4Address::Of(198, 51, 100, 7)));
  const auto wrong = Response(kCounter + 7, MappedAttribute(1111, Ipv4Address::Of(203, 0, 113, 1)));
  ASSERT_TRUE(server_.SendTo(from, wrong));
  UdpSocket stranger;  // the right transaction from the wrong sender
  ASSERT_EQ(stranger.Bind(kLoopback, 0), UdpSocket::BindResult::kOk);
  ASSERT_TRUE(stranger.SendTo(from, Response(kCounter, MappedAttribute(2222, Ipv4Address::Of(203, 0, 113, 2)))));
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  ASSERT_TRUE(server_.SendTo(from, answer));
  worker_.join();
  EXPECT_EQ(result_.result, kStunSuccess);
  EXPECT_EQ(result_.address, "198.51.100.7");
  EXPECT_EQ(result_.port, 40000);
  uint8_t none[32];
  EXPECT_EQ(server_.ReceiveFrom(none), -1);  // no time passed: no second send
}

TEST_F(StunQueryTest, StopRequestAndUnresolvableServer) {
  StartQuery();
  ServerReceive();
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  stop_.Set();
  worker_.join();
  EXPECT_EQ(result_.result, kStunStopped);

  Event noStop;
  EXPECT_EQ(StunQuery({clock_, &noStop}, state_, "", client_).result, kStunFailed);
  EXPECT_EQ(StunQuery({clock_, &noStop}, state_, "127.0.0.1:0", client_).result, kStunFailed);
}

// A real stund on loopback. It needs a second address for CHANGE-REQUEST
// answers; it is given 127.0.0.2 but nothing here sends there.
class StundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("stund")) GTEST_SKIP() << "stund not installed";
    port_ = test::FreeUdpPort();
    const int alternate = test::FreeUdpPort();
    ASSERT_TRUE(stund_.Start({"stund", "-v", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", std::to_string(port_), "-o",
                              std::to_string(alternate)},
                             dir_ / "stund.log"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          std::string out = stund_.Output();
          return out.find("Opened port " + std::to_string(alternate)) != std::string::npos;
        },
        std::chrono::seconds(5)))
        << stund_.Output();
    ASSERT_EQ(client_.Bind(kLoopback, 0), UdpSocket::BindResult::kOk);
  }

  test::TempDir dir_;
  test::ChildProcess stund_;
  int port_ = 0;
  UdpSocket client_;
  SystemClock clock_;
  StunClientState state_;
};

TEST_F(StundTest, BindingRequestGetsMappedAddress) {
  StunResult r;
  // The server may need a moment after opening its ports; retry a little.
  for (int i = 0; i < 5 && r.result != kStunSuccess; ++i)
    r = StunQuery({clock_, nullptr}, state_, "127.0.0.1:" + std::to_string(port_), client_);
  ASSERT_EQ(r.result, kStunSuccess);
  EXPECT_EQ(r.address, "127.0.0.1");
  EXPECT_EQ(r.port, client_.LocalPort());
}

TEST_F(StundTest, SilentFirstServerFailsOverToSecondWhichStaysCurrent) {
  UdpSocket silent;  // bound, never answers
  ASSERT_EQ(silent.Bind(kLoopback, 0), UdpSocket::BindResult::kOk);
  test::MemorySettings settings;
  test::MemoryLog log;
  NoGatewayPortMapper noGateway;
  const std::string silentText = "127.0.0.1:" + std::to_string(silent.LocalPort());
  settings.WriteUserText("SIP", "STUNServer1", silentText);
  settings.WriteUserText("SIP", "STUNServer2", "127.0.0.1:" + std::to_string(port_));
  DiscoveryServices services{settings, log, state_, noGateway, "127.0.0.1"};
  const uint16_t localPort = client_.LocalPort();
  Event stop;

  auto first = DiscoverPublicAddress({clock_, &stop}, services, "127.0.0.1", localPort, client_, 1, 5069, 5069);
  EXPECT_EQ(first.address, "127.0.0.1");
  EXPECT_EQ(first.port, localPort);
  EXPECT_TRUE(first.keepAlivesNeeded);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"STUN server failed: " + silentText});
  EXPECT_EQ(state_.serverChoice(), 1);
  EXPECT_EQ(CurrentStunServer(settings, state_), "127.0.0.1:" + std::to_string(port_));

  int silentRequests = 0;
  uint8_t buffer[64];
  while (silent.ReceiveFrom(buffer) >= 0) ++silentRequests;
  EXPECT_EQ(silentRequests, 3);

  auto second = DiscoverPublicAddress({clock_, &stop}, services, "127.0.0.1", localPort, client_, 1, 5069, 5069);
  EXPECT_EQ(second.port, localPort);
  EXPECT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(silent.ReceiveFrom(buffer), -1);
}

TEST(Traffic, RtpSocketMarkedExpedited) {
  UdpSocket rtp;
  ASSERT_EQ(rtp.Bind(kLoopback, 0), UdpSocket::BindResult::kOk);
  EXPECT_TRUE(MarkExpeditedForwarding(rtp));
  EXPECT_EQ(rtp.TypeOfService(), 0xB8);
}

}  // namespace
}  // namespace telvano
