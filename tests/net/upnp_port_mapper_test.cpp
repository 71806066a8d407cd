#include "net/upnp_port_mapper.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "net/fake_gateway.h"
#include "support/memory_log.h"
#include "support/memory_settings.h"
#include "net/upnp_messages.h"

namespace telvano {
namespace {

using test::FakeGateway;

class UpnpPortMapperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socket_.Bind(Ipv4Address::Of(127, 0, 0, 1), 0), platform::UdpSocket::BindResult::kOk); }

  // Runs `work` on its own thread; whenever it sleeps while the gateway
  // has nothing to do, the manual clock moves on by one wait slice.
  template <typename Work>
  auto RunOnClock(Work work, int maxAdvances = 400) {
    gateway_.Start();
    auto run = std::async(std::launch::async, work);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int steps = 0; steps < maxAdvances && std::chrono::steady_clock::now() < limit &&
                        run.wait_for(std::chrono::seconds(0)) != std::future_status::ready;) {
      // Not a step while the client or the gateway is still at work.
      if (clock_.WaitForWaiters(1, 200) && gateway_.AtRest()) {
        clock_.Advance(200);
        ++steps;
      }
    }
    stopEvent_.Set();  // a run that outlives the budget ends at the stop request
    return run.get();
  }
  PortMapResult Map(int maxAdvances = 400) {
    return RunOnClock([&] { return mapper().MapPort({clock_, &stopEvent_}, socket_, "192.168.1.100", 5069, 5169); },
                      maxAdvances);
  }
  UpnpPortMapper mapper() { return UpnpPortMapper(SocketAddress{Ipv4Address::Of(127, 0, 0, 1), gateway_.ssdpPort()}); }

  ManualClock clock_;
  Event stopEvent_;
  platform::UdpSocket socket_;
  FakeGateway gateway_;
};

const std::vector<std::string> kAllCalls = {"GET", "GetConnectionTypeInfo", "GetNATRSIPStatus", "GetExternalIPAddress",
                                            "AddPortMapping"};

TEST_F(UpnpPortMapperTest, MapsThroughTheIpService) {
  const PortMapResult r = Map();
  EXPECT_EQ(r.result, kPortMapSuccess);
  EXPECT_EQ(r.externalAddress, "203.0.113.7");
  EXPECT_FALSE(r.mappingRefused);
  EXPECT_EQ(gateway_.searches(), 1);
  ASSERT_EQ(gateway_.actions(), kAllCalls);
  const auto requests = gateway_.requests();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(gateway_.httpPort()) + "\r\n";
  EXPECT_EQ(requests[0], "GET /rootDesc.xml HTTP/1.0\r\n" + host + "\r\n");
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].rfind("POST /ctl/WAN HTTP/1.1\r\n" + host, 0), 0u) << requests[i];
    EXPECT_NE(requests[i].find("urn:schemas-upnp-org:service:WANIPConnection:1#"), std::string::npos);
  }
  EXPECT_NE(requests[4].find(AddPortMappingArguments(5169, 5069, "192.168.1.100")), std::string::npos);
}

TEST_F(UpnpPortMapperTest, PppOnlyGatewayIsUsedThroughThatService) {
  gateway_.description = FakeGateway::Description("WANPPPConnection:1");
  const PortMapResult r = Map();
  EXPECT_EQ(r.result, kPortMapSuccess);
  ASSERT_EQ(gateway_.actions(), kAllCalls);
  EXPECT_NE(gateway_.requests()[4].find("service:WANPPPConnection:1#AddPortMapping"), std::string::npos);
}

// Gateways that are not used: each is asked again after every search, and
// the run ends when ten searches have gone without success.
TEST_F(UpnpPortMapperTest, GatewaysThatAreNotUsed) {
  struct Case {
    const char* name;
    std::string action, answer;
    std::vector<std::string> calls;  // of one attempt
    bool refused;
    std::string external;
  };
  const Case cases[] = {
      {"nat disabled", "GetNATRSIPStatus",
       FakeGateway::SoapAnswer("GetNATRSIPStatus", "<NewNATEnabled>0</NewNATEnabled>"),
       {"GET", "GetConnectionTypeInfo", "GetNATRSIPStatus"}, false, ""},
      {"unconfigured", "GetConnectionTypeInfo",
       FakeGateway::SoapAnswer("GetConnectionTypeInfo", "<NewConnectionType>Unconfigured</NewConnectionType>"),
       {"GET", "GetConnectionTypeInfo"}, false, ""},
      {"no external address", "GetExternalIPAddress", FakeGateway::FaultAnswer(),
       {"GET", "GetConnectionTypeInfo", "GetNATRSIPStatus", "GetExternalIPAddress"}, false, ""},
      {"mapping refused", "AddPortMapping", FakeGateway::FaultAnswer(), kAllCalls, true, "203.0.113.7"},
      {"mapping answered with nothing", "AddPortMapping", "", kAllCalls, false, "203.0.113.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    FakeGateway gateway;
    gateway.answers[c.action] = c.answer;
    gateway.Start();
    UpnpPortMapper mapper(SocketAddress{Ipv4Address::Of(127, 0, 0, 1), gateway.ssdpPort()});
    Event stop;
    StopContext context{clock, &stop};
    auto run = std::async(std::launch::async, [&] { return mapper.MapPort(context, socket_, "192.168.1.100", 5069, 5169); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int steps = 0; steps < 400 && std::chrono::steady_clock::now() < limit &&
                        run.wait_for(std::chrono::seconds(0)) != std::future_status::ready;) {
      if (clock.WaitForWaiters(1, 200) && gateway.AtRest()) {
        clock.Advance(200);
        ++steps;
      }
    }
    stop.Set();
    const PortMapResult r = run.get();
    EXPECT_EQ(r.result, kPortMapFailed);
    EXPECT_EQ(r.mappingRefused, c.refused);
    EXPECT_EQ(r.externalAddress, c.external);
    EXPECT_EQ(gateway.searches(), 10);
    const auto actions = gateway.actions();
    ASSERT_EQ(actions.size(), 10 * c.calls.size());
    EXPECT_EQ(std::vector<std::string>(actions.begin(), actions.begin() + c.calls.size()), c.calls);
  }
}

TEST_F(UpnpPortMapperTest, NoGatewayEndsAfterTenSearches) {
  gateway_.answerSearches = false;
  const PortMapResult r = Map();
  EXPECT_EQ(r.result, kPortMapFailed);
  EXPECT_EQ(gateway_.searches(), 10);
  EXPECT_TRUE(gateway_.requests().empty());
  EXPECT_GE(clock_.NowMs() - 1000000, 10000);  // ten one-second searches, no more
  EXPECT_LE(clock_.NowMs() - 1000000, 10200);
}

TEST_F(UpnpPortMapperTest, SilentGatewayTimesOutAfterThreeSeconds) {
  gateway_.silent = {"GetExternalIPAddress"};
  const PortMapResult r = Map();
  EXPECT_EQ(r.result, kPortMapFailed);
  // Each search's gateway is waited for 3000 ms, then the next search goes out.
  EXPECT_EQ(gateway_.searches(), 10);
  const auto actions = gateway_.actions();
  ASSERT_EQ(actions.size(), 40u);
  EXPECT_EQ(actions[3], "GetExternalIPAddress");
  EXPECT_GE(clock_.NowMs() - 1000000, 30000);
}

TEST_F(UpnpPortMapperTest, StopRequestEndsTheSearch) {
  gateway_.answerSearches = false;
  stopEvent_.Set();
  EXPECT_EQ(Map(0).result, kPortMapStopped);
}

// The phone's discovery with this client: the gateway's address and the
// spread port, or on a refusal both failure lines and the private address.
TEST_F(UpnpPortMapperTest, DiscoveryThroughTheGateway) {
  test::MemorySettings settings;
  settings.WriteUserText("SIP", "STUN", "0");
  settings.WriteUserText("SIP", "UPNP", "1");
  test::MemoryLog log;
  StunClientState stun;
  UpnpPortMapper gatewayClient = mapper();
  DiscoveryServices services{settings, log, stun, gatewayClient, "192.168.1.23"};
  auto discover = [&] {
    return DiscoverPublicAddress({clock_, &stopEvent_}, services, "192.168.1.23", 5069, socket_, 1, 5069, 5069);
  };

  gateway_.answers["AddPortMapping"] = FakeGateway::FaultAnswer();
  const PublicAddress refused = RunOnClock(discover);
  EXPECT_EQ(refused.address, "192.168.1.23");
  EXPECT_EQ(refused.port, 5069);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "Unable to use uPNP for NAT routing (uPNP failed)",
                             "Error: uPNP NAT routing is disabled on the server or router. Please see Help for how to "
                             "enable it.",
                             "Unable to auto-detect public IP. Using private IP"}));
  EXPECT_NE(gateway_.requests().back().find("<NewExternalPort>5092</NewExternalPort>"), std::string::npos);
}

TEST_F(UpnpPortMapperTest, DiscoveryTakesTheGatewaysMapping) {
  test::MemorySettings settings;
  settings.WriteUserText("SIP", "STUN", "0");
  settings.WriteUserText("SIP", "UPNP", "1");
  test::MemoryLog log;
  StunClientState stun;
  UpnpPortMapper gatewayClient = mapper();
  DiscoveryServices services{settings, log, stun, gatewayClient, "192.168.1.23"};
  const PublicAddress mapped = RunOnClock([&] {
    return DiscoverPublicAddress({clock_, &stopEvent_}, services, "192.168.1.23", 8000, socket_, 16, 8000, 8000);
  });
  EXPECT_EQ(mapped.address, "203.0.113.7");
  EXPECT_EQ(mapped.port, 8000 + 16 * 23);
  EXPECT_FALSE(mapped.keepAlivesNeeded);
  EXPECT_TRUE(log.Entries().empty());
}

}  // namespace
}  // namespace telvano
