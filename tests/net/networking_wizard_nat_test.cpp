// The networking set-up behind a real NAT: private network namespaces this
// test makes (a LAN with the phone, a gateway that masquerades the LAN
// behind its WAN address, a WAN with stund on two addresses). Through the
// plain NAT the server's answer from its other address is filtered, so the
// run settles on the symmetric-NAT mode; with the SIP port forwarded at
// the gateway that answer comes through, and the run settles on STUN. The
// LAN is private (the run tells a NAT by it) and the WAN a documentation
// range; both exist only inside the namespaces.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "net/networking_wizard.h"
#include "net/public_address.h"
#include "support/memory_log.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace std::chrono_literals;

bool RunCommand(const std::vector<std::string>& argv, const std::string& log) {
  test::ChildProcess p;
  return p.Start(argv, log) && p.WaitExit(10s) == 0;
}

class NatNamespaces {
 public:
  NatNamespaces() {
    const std::string id = std::to_string(getpid());
    lan = "twlan" + id;
    gw = "twgw" + id;
    wan = "twwan" + id;
  }
  ~NatNamespaces() {
    for (const auto& n : made_) RunCommand({"ip", "netns", "del", n}, dir / "teardown.log");
  }

  // Empty when everything was made; otherwise why not.
  std::string Make() {
    for (const auto& n : {lan, gw, wan}) {
      if (!Ip({"netns", "add", n})) return "cannot make network namespaces (ip netns add failed; needs root)";
      made_.push_back(n);
      Ip({"-n", n, "link", "set", "lo", "up"});
    }
    const bool ok =
        Ip({"link", "add", "nl0", "netns", lan, "type", "veth", "peer", "name", "ng0", "netns", gw}) &&
        Ip({"link", "add", "ng1", "netns", gw, "type", "veth", "peer", "name", "nw0", "netns", wan}) &&
        Ip({"-n", lan, "addr", "add", "192.168.77.2/24", "dev", "nl0"}) && Ip({"-n", lan, "link", "set", "nl0", "up"}) &&
        Ip({"-n", lan, "route", "add", "default", "via", "192.168.77.1"}) &&
        Ip({"-n", gw, "addr", "add", "192.168.77.1/24", "dev", "ng0"}) && Ip({"-n", gw, "link", "set", "ng0", "up"}) &&
        Ip({"-n", gw, "addr", "add", "203.0.113.1/24", "dev", "ng1"}) && Ip({"-n", gw, "link", "set", "ng1", "up"}) &&
        Ip({"-n", wan, "addr", "add", "203.0.113.2/24", "dev", "nw0"}) &&
        Ip({"-n", wan, "addr", "add", "203.0.113.3/24", "dev", "nw0"}) && Ip({"-n", wan, "link", "set", "nw0", "up"}) &&
        RunCommand({"ip", "netns", "exec", gw, "sysctl", "-w", "net.ipv4.ip_forward=1"}, dir / "sysctl.log");
    if (!ok) return "cannot make the veth pairs inside the namespaces";
    test::WriteFile(dir / "nat.nft",
                    "table ip nat {\n"
                    "  chain prerouting { type nat hook prerouting priority dstnat; policy accept; }\n"
                    "  chain postrouting { type nat hook postrouting priority srcnat; policy accept; "
                    "oifname \"ng1\" masquerade; }\n"
                    "}\n");
    if (!Gateway({"nft", "-f", dir / "nat.nft"})) return "nftables is not available inside the namespace";
    return "";
  }

  bool Gateway(std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", gw});
    return RunCommand(args, dir / "gateway.log");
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

class Quiet final : public NetworkingWizardUser {
 public:
  std::vector<int> firewallPorts;
  std::vector<std::string> warned;
  void SetStatus(const std::string&) override {}
  void SetProgress(double) override {}
  void Tell(const std::string&, const std::string&, bool) override {}
  FirewallAnswer AskFirewall(const std::string&, const std::string& text) override {
    firewallPorts.push_back(std::stoi(text.substr(text.find("UDP port ") + 9)));
    return FirewallAnswer::kIgnore;
  }
  void Warn(const std::string& title, const std::string&) override { warned.push_back(title); }
};

class StoppedEngine final : public WizardEngineControl {
 public:
  bool IsRunning() override { return false; }
  void Stop() override {}
  void Restart() override {}
};

class NatWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("stund") || !test::HaveProgram("nft")) GTEST_SKIP() << "stund or nft is not installed";
    const std::string why = ns.Make();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(stund.Start({"ip", "netns", "exec", ns.wan, "stund", "-v", "-h", "203.0.113.2", "-a", "203.0.113.3",
                             "-p", "3478", "-o", "3479"},
                            ns.dir / "stund.log"));
    ASSERT_TRUE(test::WaitUntil([&] { return stund.Output().find("Opened port 3479") != std::string::npos; }, 5s))
        << stund.Output();
    settings.WriteUserInt("SIP", "Port", kSipPort);
    settings.WriteUserInt("SIP", "RTPPortBase", 8000);
  }
  void TearDown() override { stund.Stop(); }

  // The whole run on a thread that lives in the LAN namespace; then, as
  // the SIP engine would after its restart, the public address of a
  // socket on the SIP port with the settings the run wrote.
  int Run(PublicAddress* discovered = nullptr) {
    auto run = std::async(std::launch::async, [&] {
      const int fd = open(("/run/netns/" + ns.lan).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return -1;
      close(fd);
      SystemClock clock;
      Event stop;
      NetworkingWizardServices s{settings, log, user, engine, stun, gateway, "192.168.77.2", std::nullopt,
                                 {"203.0.113.2"}, [] { return true; }};
      const int result = RunNetworkingSetup({clock, &stop}, s);
      if (discovered) {
        platform::UdpSocket socket;
        socket.Bind(Ipv4Address::Of(192, 168, 77, 2), kSipPort);
        DiscoveryServices d{settings, log, state, gateway, "192.168.77.2"};
        *discovered = DiscoverPublicAddress({clock, &stop}, d, "192.168.77.2", kSipPort, socket, 1, kSipPort, kSipPort);
      }
      return result;
    });
    return run.get();
  }

  static constexpr int kSipPort = 5069;
  NatNamespaces ns;
  test::ChildProcess stund;
  test::MemorySettings settings;
  test::MemoryLog log;
  Quiet user;
  StoppedEngine engine;
  StunClientState state;
  ClassicWizardStun stun{state};
  NoGatewayPortMapper gateway;
};

TEST_F(NatWizardTest, BehindAPlainNatTheOtherAddressIsFilteredAndSymmetricModeIsChosen) {
  ASSERT_EQ(Run(), kWizardFinished) << "could not enter the LAN namespace";
  // Binding requests pass the NAT: no port looked blocked.
  EXPECT_TRUE(user.firewallPorts.empty());
  EXPECT_TRUE(log.Contains("Local network IP is: 192.168.77.2"));
  EXPECT_TRUE(log.Contains("NAT is symmetric so STUN will not work."));
  EXPECT_EQ(settings.ReadUserInt("SIP", "STUN", -1), 0);
  EXPECT_EQ(settings.ReadUserInt("SIP", "UPNP", -1), 0);
  EXPECT_EQ(settings.ReadUserInt("SIP", "Active", -1), 1);
  EXPECT_EQ(user.warned, std::vector<std::string>{"Manual Router Setup Required"});
}

TEST_F(NatWizardTest, WithTheSipPortForwardedTheOtherAddressComesThroughAndStunIsChosen) {
  ASSERT_TRUE(ns.Gateway({"nft", "add", "rule", "ip", "nat", "prerouting", "iifname", "ng1", "udp", "dport",
                          std::to_string(kSipPort), "dnat", "to", "192.168.77.2"}));
  PublicAddress discovered;
  ASSERT_EQ(Run(&discovered), kWizardFinished) << "could not enter the LAN namespace";
  EXPECT_EQ(settings.ReadUserInt("SIP", "STUN", -1), 1);
  EXPECT_EQ(settings.ReadUserInt("SIP", "Active", -1), 0);
  EXPECT_EQ(settings.ReadUserText("SIP", "STUNServer1", ""), "203.0.113.2");
  EXPECT_TRUE(user.warned.empty());
  // From now on the phone gives the gateway's address, not its own.
  EXPECT_EQ(discovered.address, "203.0.113.1");
  EXPECT_EQ(discovered.port, kSipPort);
}

}  // namespace
}  // namespace telvano
