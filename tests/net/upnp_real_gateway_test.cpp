// The gateway client against a real miniupnpd, run in private network
// namespaces this test makes: a "LAN" side with the phone, the gateway
// between a veth pair to the LAN and one to a "WAN" side. Addresses come
// from the documentation ranges and exist only inside those namespaces.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "net/upnp_port_mapper.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace std::chrono_literals;

bool RunCommand(const std::vector<std::string>& argv, const std::string& log) {
  test::ChildProcess p;
  return p.Start(argv, log) && p.WaitExit(10s) == 0;
}

class GatewayNamespaces {
 public:
  GatewayNamespaces() {
    const std::string id = std::to_string(getpid());
    lan = "tvlan" + id;
    gw = "tvgw" + id;
    wan = "tvwan" + id;
  }
  ~GatewayNamespaces() {
    for (const auto& n : made_) RunCommand({"ip", "netns", "del", n}, dir.path() + "/teardown.log");
  }

  // Empty when everything was made; otherwise why not.
  std::string Make() {
    for (const auto& n : {lan, gw, wan}) {
      if (!Ip({"netns", "add", n})) return "cannot make network namespaces (ip netns add failed; needs root)";
      made_.push_back(n);
      Ip({"-n", n, "link", "set", "lo", "up"});
    }
    const bool ok =
        Ip({"link", "add", "tl0", "netns", lan, "type", "veth", "peer", "name", "tg0", "netns", gw}) &&
        Ip({"link", "add", "tg1", "netns", gw, "type", "veth", "peer", "name", "tw0", "netns", wan}) &&
        Ip({"-n", lan, "addr", "add", "192.0.2.2/24", "dev", "tl0"}) && Ip({"-n", lan, "link", "set", "tl0", "up"}) &&
        Ip({"-n", lan, "route", "add", "default", "via", "192.0.2.1"}) &&
        Ip({"-n", gw, "addr", "add", "192.0.2.1/24", "dev", "tg0"}) && Ip({"-n", gw, "link", "set", "tg0", "up"}) &&
        Ip({"-n", gw, "addr", "add", "203.0.113.1/24", "dev", "tg1"}) && Ip({"-n", gw, "link", "set", "tg1", "up"}) &&
        Ip({"-n", wan, "addr", "add", "203.0.113.2/24", "dev", "tw0"}) && Ip({"-n", wan, "link", "set", "tw0", "up"});
    if (!ok) return "cannot make the veth pairs inside the namespaces";
    test::WriteFile(dir / "rules.nft",
                    "table inet filter {\n"
                    "  chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }\n"
                    "  chain miniupnpd { }\n"
                    "  chain prerouting { type nat hook prerouting priority dstnat; policy accept; "
                    "jump prerouting_miniupnpd; }\n"
                    "  chain postrouting { type nat hook postrouting priority srcnat; policy accept; "
                    "jump postrouting_miniupnpd; }\n"
                    "  chain prerouting_miniupnpd { }\n"
                    "  chain postrouting_miniupnpd { }\n"
                    "}\n");
    if (!RunCommand({"ip", "netns", "exec", gw, "nft", "-f", dir / "rules.nft"}, dir / "nft.log")) {
      return "nftables is not available inside the namespace";
    }
    return "";
  }

  std::string Rules() {
    RunCommand({"ip", "netns", "exec", gw, "nft", "list", "table", "inet", "filter"}, dir / "list.log");
    return test::ReadFile(dir / "list.log");
  }

  test::TempDir dir;
  std::string lan, gw, wan;

 private:
  bool Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return RunCommand(args, dir / "ip.log");
  }
  std::vector<std::string> made_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(UpnpRealGateway, MiniupnpdIsFoundAndAskedButHasNoPublicAddress) {
  if (!test::HaveProgram("miniupnpd") || !test::HaveProgram("nft")) GTEST_SKIP() << "miniupnpd or nft is not installed";
  GatewayNamespaces ns;
  const std::string why = ns.Make();
  if (!why.empty()) GTEST_SKIP() << why;

  test::WriteFile(ns.dir / "miniupnpd.conf",
                  "ext_ifname=tg1\nlistening_ip=tg0\nhttp_port=5555\nenable_natpmp=no\nenable_upnp=yes\n"
                  "secure_mode=no\nforce_igd_desc_v1=yes\nuuid=3f1b6a0e-1b2c-4d5e-8f90-123456789abc\n"
                  "allow 1024-65535 192.0.2.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
  test::ChildProcess gateway;
  ASSERT_TRUE(gateway.Start({"ip", "netns", "exec", ns.gw, "miniupnpd", "-d", "-f", ns.dir / "miniupnpd.conf", "-P",
                             ns.dir / "miniupnpd.pid"},
                            ns.dir / "miniupnpd.log"));
  ASSERT_TRUE(test::WaitUntil([&] { return gateway.Output().find("HTTP listening on port 5555") != std::string::npos; },
                              10s))
      << gateway.Output();
  // A rule that was there before the phone: it must stay.
  ASSERT_TRUE(RunCommand({"ip", "netns", "exec", ns.gw, "nft", "add", "rule", "inet", "filter", "prerouting_miniupnpd",
                   "udp", "dport", "7000", "dnat", "ip", "to", "192.0.2.9:7000"},
                  ns.dir / "nft_add.log"));

  ManualClock clock;
  Event stop;
  // The phone's side runs on a thread that lives in the LAN namespace.
  auto run = std::async(std::launch::async, [&] {
    const int fd = open(("/run/netns/" + ns.lan).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return PortMapResult{-1, "", false};
    close(fd);
    platform::UdpSocket socket;
    if (socket.Bind(Ipv4Address::Of(192, 0, 2, 2), 5069) != platform::UdpSocket::BindResult::kOk) {
      return PortMapResult{-1, "", false};
    }
    UpnpPortMapper mapper;  // the real multicast group
    return mapper.MapPort({clock, &stop}, socket, "192.0.2.2", 5069, 5071);
  });
  // One search's attempt, all on the manual clock: the gateway is found by
  // multicast, its description read, and its service asked in turn.
  const bool asked = test::WaitUntil(
      [&] { return gateway.Output().find("WANIPConnection:1#GetExternalIPAddress") != std::string::npos; }, 10s);
  clock.WaitForWaiters(1, 2000);
  stop.Set();
  const PortMapResult r = run.get();
  ASSERT_NE(r.result, -1) << "could not enter the LAN namespace";
  const std::string log = gateway.Output();
  gateway.Stop();
  ASSERT_TRUE(asked) << log;
  EXPECT_EQ(r.result, kPortMapStopped);
  EXPECT_EQ(Count(log, "SSDP M-SEARCH from 192.0.2.2:5069"), 1u) << log;
  EXPECT_NE(log.find("WANIPConnection:1#GetConnectionTypeInfo"), std::string::npos);
  EXPECT_NE(log.find("WANIPConnection:1#GetNATRSIPStatus"), std::string::npos);
  // A documentation-range WAN address is no public address to miniupnpd:
  // it gives none, and so no mapping is asked for and none is added.
  EXPECT_EQ(log.find("#AddPortMapping"), std::string::npos);
  EXPECT_TRUE(r.externalAddress.empty());
  const std::string rules = ns.Rules();
  EXPECT_NE(rules.find("192.0.2.9:7000"), std::string::npos) << rules;
  EXPECT_EQ(rules.find("192.0.2.2"), std::string::npos) << rules;
}

}  // namespace
}  // namespace telvano
