#include "net/public_address.h"

#include <gtest/gtest.h>

#include "net/address.h"
#include "support/memory_log.h"
#include "support/memory_settings.h"

namespace telvano {
namespace {

using platform::UdpSocket;

const std::string kUnableLine = "Unable to auto-detect public IP. Using private IP";

class RecordingPortMapper final : public PortMapper {
 public:
  PortMapResult answer;
  int calls = 0;
  std::string localAddress;
  int localPort = 0, externalPort = 0;
  PortMapResult MapPort(const StopContext&, UdpSocket&, const std::string& local, int lport, int eport) override {
    ++calls;
    localAddress = local;
    localPort = lport;
    externalPort = eport;
    return answer;
  }
};

// No case here waits: STUN servers are absent or fail at once, so any
// STUN traffic would show as a server socket datagram.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socket_.Bind(Ipv4Address::Of(127, 0, 0, 1), 0), UdpSocket::BindResult::kOk);
    ASSERT_EQ(server_.Bind(Ipv4Address::Of(127, 0, 0, 1), 0), UdpSocket::BindResult::kOk);
    settings_.WriteUserText("SIP", "STUNServer1", "127.0.0.1:" + std::to_string(server_.LocalPort()));
  }
  PublicAddress Discover(const std::string& local, uint16_t port, int stride = 1, int staticPort = 5069,
                         int configuredPort = 5069, const std::string& lan = "192.168.1.23") {
    DiscoveryServices services{settings_, log_, stun_, mapper_, lan};
    return DiscoverPublicAddress({clock_, &stop_}, services, local, port, socket_, stride, staticPort, configuredPort);
  }
  bool StunSent() {
    uint8_t b[64];
    return server_.ReceiveFrom(b) >= 0;
  }

  ManualClock clock_;
  Event stop_;
  test::MemorySettings settings_;
  test::MemoryLog log_;
  StunClientState stun_;
  RecordingPortMapper mapper_;
  UdpSocket socket_, server_;
};

TEST_F(DiscoveryTest, PublicLocalAddressIsUsedAsItIs) {
  settings_.WriteUserText("SIP", "STATIC", "1");
  settings_.WriteUserText("SIP", "UPNP", "1");
  auto r = Discover("83.1.2.3", 5070);
  EXPECT_EQ(r.address, "83.1.2.3");
  EXPECT_EQ(r.port, 5070);
  EXPECT_FALSE(r.keepAlivesNeeded);
  EXPECT_FALSE(StunSent());
  EXPECT_EQ(mapper_.calls, 0);
  EXPECT_TRUE(log_.Entries().empty());
  EXPECT_EQ(settings_.ReadText("SIP", "Active", ""), "");
}

TEST_F(DiscoveryTest, StaticMappingKeepsThePortOffset) {
  settings_.WriteUserText("SIP", "STATIC", "1");
  settings_.WriteUserText("SIP", "Active", "1");
  settings_.WriteUserText("SIP", "STATICPublicIP", "203.0.113.5");
  auto r = Discover("192.168.1.23", 5070, 1, 6000, 5069);
  EXPECT_EQ(r.address, "203.0.113.5");
  EXPECT_EQ(r.port, 6001);
  EXPECT_FALSE(r.keepAlivesNeeded);
  EXPECT_EQ(settings_.ReadText("SIP", "Active", ""), "0");
  EXPECT_FALSE(StunSent());
  EXPECT_TRUE(log_.Entries().empty());

  // Without a static address the port rule still applies; the address is
  // left to STUN (here failing at once) and the private address remains.
  settings_.WriteUserText("SIP", "STATICPublicIP", "");
  settings_.WriteUserText("SIP", "STUNServer1", "127.0.0.1:0");
  settings_.WriteUserText("SIP", "STUNServer2", "");
  auto s = Discover("192.168.1.23", 8002, 16, 9000, 8000);
  EXPECT_EQ(s.address, "192.168.1.23");
  EXPECT_EQ(s.port, 9002);
  EXPECT_FALSE(s.keepAlivesNeeded);
}

TEST_F(DiscoveryTest, SymmetricNatModeNeverTriesStun) {
  settings_.WriteUserText("SIP", "Active", "1");
  auto r = Discover("192.168.1.23", 5069);
  EXPECT_EQ(r.address, "192.168.1.23");
  EXPECT_EQ(r.port, 5069);
  EXPECT_TRUE(r.keepAlivesNeeded);
  EXPECT_FALSE(StunSent());
  EXPECT_EQ(log_.Entries(), (std::vector<test::MemoryLog::Entry>{{kUnableLine, kLogInformation}}));
}

TEST_F(DiscoveryTest, BothServersFailingLogsAndResetsChoice) {
  settings_.WriteUserText("SIP", "STUNServer1", "127.0.0.1:0");
  settings_.WriteUserText("SIP", "STUNServer2", "127.0.0.1:x");
  auto r = Discover("10.0.0.8", 5069);
  EXPECT_EQ(r.address, "10.0.0.8");
  EXPECT_TRUE(r.keepAlivesNeeded);
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                              "STUN server failed: 127.0.0.1:0",
                              "STUN server failed: 127.0.0.1:x",
                              "The internet connection could be down.",
                              "Check local firewall is not blocking UDP port 5069",
                              "Also check STUN settings or use different STUN servers.",
                              kUnableLine,
                          }));
  const auto entries = log_.Entries();
  for (size_t i = 0; i + 1 < entries.size(); ++i) EXPECT_EQ(entries[i].second, kLogError);
  EXPECT_EQ(stun_.serverChoice(), 0);

  // Empty server settings fail silently.
  log_.Clear();
  settings_.DeleteUserValue("SIP", "STUNServer1");
  settings_.DeleteUserValue("SIP", "STUNServer2");
  Discover("10.0.0.8", 5069);
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{kUnableLine});
}

TEST_F(DiscoveryTest, UpnpMapsPortSpreadByLanAddress) {
  settings_.WriteUserText("SIP", "STUN", "0");
  settings_.WriteUserText("SIP", "UPNP", "1");
  mapper_.answer = {kPortMapSuccess, "198.51.100.20", false};
  auto r = Discover("192.168.1.23", 8000, 16);
  EXPECT_EQ(mapper_.localAddress, "192.168.1.23");
  EXPECT_EQ(mapper_.localPort, 8000);
  EXPECT_EQ(mapper_.externalPort, 8000 + 16 * 23);
  EXPECT_EQ(r.address, "198.51.100.20");
  EXPECT_EQ(r.port, 8000 + 16 * 23);
  EXPECT_FALSE(r.keepAlivesNeeded);
  EXPECT_TRUE(log_.Entries().empty());
  EXPECT_FALSE(StunSent());

  // Without a configured address the interfaces' LAN address spreads the
  // port, as the SIP engine's own discovery takes it.
  Discover("192.168.1.23", 8000, 16, 5069, 5069, "");
  EXPECT_EQ(mapper_.externalPort, 8000 + 16 * ParseDottedAddress(LanAddress()).octets[3]);
}

TEST_F(DiscoveryTest, UpnpFailureMessages) {
  settings_.WriteUserText("SIP", "STUN", "0");
  settings_.WriteUserText("SIP", "UPNP", "1");
  const std::string failed = "Unable to use uPNP for NAT routing (uPNP failed)";
  const std::string refused =
      "Error: uPNP NAT routing is disabled on the server or router. Please see Help for how to enable it.";

  mapper_.answer = {kPortMapFailed, "198.51.100.20", true};
  auto r = Discover("192.168.1.23", 5069);
  EXPECT_EQ(r.address, "192.168.1.23");
  EXPECT_TRUE(r.keepAlivesNeeded);
  EXPECT_EQ(log_.Entries(), (std::vector<test::MemoryLog::Entry>{
                            {failed, kLogError}, {refused, kLogError}, {kUnableLine, kLogInformation}}));

  // The stand-in client: no gateway ever answers.
  log_.Clear();
  NoGatewayPortMapper none;
  DiscoveryServices services{settings_, log_, stun_, none, "192.168.1.23"};
  DiscoverPublicAddress({clock_, &stop_}, services, "192.168.1.23", 5069, socket_, 1, 5069, 5069);
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{failed, kUnableLine}));
}

}  // namespace
}  // namespace telvano
