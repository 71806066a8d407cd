// The networking set-up's decisions, over fake STUN servers and a fake
// gateway on the manual clock (each fake answer takes its server's time
// on the clock), with the SIP and RTP test sockets really bound on
// loopback; and once against two real stund servers on 127.0.0.1.
#include "net/networking_wizard.h"

#include <map>

#include <gtest/gtest.h>

#include "support/memory_log.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using platform::UdpSocket;

const Ipv4Address kLoopback = Ipv4Address::Of(127, 0, 0, 1);

struct FakeServer {
  int64_t delayMs = 40;     // time to answer
  bool answers = true;      // binding requests
  bool otherAddress = true; // the change-IP probe comes back from its other address
};

class FakeStun final : public WizardStun {
 public:
  explicit FakeStun(ManualClock& clock) : clock_(clock) {}
  std::map<std::string, FakeServer> servers;
  std::vector<std::string> queried, probed;
  // Set the stop request at this many queries (0: never).
  size_t stopAtQuery = 0;
  Event* stop = nullptr;

  StunResult Query(const StopContext& s, std::string_view server, UdpSocket& socket) override {
    queried.emplace_back(server);
    if (stopAtQuery && queried.size() == stopAtQuery) stop->Set();
    if (s.StopRequested()) return {kStunStopped, "", 0};
    const FakeServer& f = servers[std::string(server)];
    clock_.Advance(f.answers ? f.delayMs : 690);
    if (!f.answers) return {};
    return {kStunSuccess, "198.51.100.7", socket.LocalPort()};
  }
  int Probe(const StopContext&, std::string_view server, UdpSocket&) override {
    probed.emplace_back(server);
    const FakeServer& f = servers[std::string(server)];
    clock_.Advance(f.answers && f.otherAddress ? f.delayMs : 1800);
    return f.answers && f.otherAddress ? kStunSuccess : kStunFailed;
  }

 private:
  ManualClock& clock_;
};

class FakeGateway final : public PortMapper {
 public:
  PortMapResult answer;
  int calls = 0;
  std::string localAddress;
  int localPort = 0, externalPort = 0;
  PortMapResult MapPort(const StopContext&, UdpSocket& socket, const std::string& local, int lport,
                        int eport) override {
    ++calls;
    EXPECT_TRUE(socket.IsOpen());
    localAddress = local;
    localPort = lport;
    externalPort = eport;
    return answer;
  }
};

class FakeUser final : public NetworkingWizardUser {
 public:
  std::vector<std::string> statuses, told, warned;
  std::vector<int> firewallPorts;
  std::vector<FirewallAnswer> firewallAnswers;  // then kIgnore
  double progress = 0;
  void SetStatus(const std::string& text) override { statuses.push_back(text); }
  void SetProgress(double f) override { progress = f; }
  void Tell(const std::string& title, const std::string&, bool) override { told.push_back(title); }
  FirewallAnswer AskFirewall(const std::string&, const std::string& text) override {
    firewallPorts.push_back(std::stoi(text.substr(text.find("UDP port ") + 9)));
    if (firewallAnswers.empty()) return FirewallAnswer::kIgnore;
    FirewallAnswer a = firewallAnswers.front();
    firewallAnswers.erase(firewallAnswers.begin());
    return a;
  }
  void Warn(const std::string& title, const std::string&) override { warned.push_back(title); }
};

class FakeEngine final : public WizardEngineControl {
 public:
  bool running = true;
  int stops = 0, restarts = 0;
  bool IsRunning() override { return running; }
  void Stop() override {
    ++stops;
    running = false;
  }
  void Restart() override {
    ++restarts;
    running = true;
  }
};

class NetworkingWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sipPort_ = test::FreeUdpPort();
    rtpBase_ = test::FreeUdpPortBlock(20);
    settings_.WriteUserInt("SIP", "Port", sipPort_);
    settings_.WriteUserInt("SIP", "RTPPortBase", rtpBase_);
    for (int i = 0; i < 10; ++i) {
      servers_.push_back("stun" + std::to_string(i) + ".example.test");
      stun_.servers[servers_.back()] = FakeServer{};
    }
    stun_.stop = &stop_;
  }
  int Run(const std::string& localAddress = "127.0.0.1", bool online = true) {
    NetworkingWizardServices s{settings_, log_, user_, engine_, stun_, gateway_, localAddress, kLoopback,
                               servers_, [online] { return online; }};
    return RunNetworkingSetup({clock_, &stop_}, s);
  }
  int Sip(const char* value) { return settings_.ReadUserInt("SIP", value, -99); }
  std::string SipText(const char* value) { return settings_.ReadUserText("SIP", value, "<absent>"); }
  bool Logged(const std::string& text) {
    for (const std::string& t : log_.Texts())
      if (t == text) return true;
    return false;
  }

  ManualClock clock_;
  Event stop_;
  test::MemorySettings settings_;
  test::MemoryLog log_;
  FakeUser user_;
  FakeEngine engine_;
  FakeStun stun_{clock_};
  FakeGateway gateway_;
  std::vector<std::string> servers_;
  int sipPort_ = 0, rtpBase_ = 0;
};

TEST_F(NetworkingWizardTest, StaticMappingOrNoInternetRefusesToRunAndChangesNothing) {
  settings_.WriteUserInt("SIP", "STATIC", 1);
  EXPECT_EQ(Run(), kWizardCannotRun);
  settings_.WriteUserInt("SIP", "STATIC", 0);
  EXPECT_EQ(Run("127.0.0.1", false), kWizardCannotRun);
  EXPECT_EQ(user_.told.size(), 2u);
  EXPECT_TRUE(Logged("Running SIP Network Tool"));
  EXPECT_FALSE(Logged("Internet is Connected"));
  EXPECT_EQ(engine_.stops, 0);
  EXPECT_TRUE(stun_.queried.empty());
  for (const char* v : {"STUN", "UPNP", "Active", "STUNServer1"}) EXPECT_EQ(SipText(v), "<absent>") << v;
}

TEST_F(NetworkingWizardTest, PublicAddressRunsOnlyTheFirewallStepsAndSwitchesEverythingOff) {
  settings_.WriteUserInt("SIP", "Active", 1);
  settings_.WriteUserInt("SIP", "UPNP", 1);
  EXPECT_EQ(Run("203.0.113.5"), kWizardFinished);
  EXPECT_EQ(Sip("UPNP"), 0);
  EXPECT_EQ(Sip("STUN"), 0);
  EXPECT_EQ(Sip("Active"), 0);
  EXPECT_EQ(Sip("Port"), sipPort_);
  // Ten RTP ports and the SIP port, each passed by the first server.
  EXPECT_EQ(stun_.queried, std::vector<std::string>(11, servers_[0]));
  EXPECT_TRUE(stun_.probed.empty());
  EXPECT_EQ(gateway_.calls, 0);
  EXPECT_TRUE(Logged("This computer connects to Internet directly"));
  EXPECT_TRUE(Logged("External IP is: 203.0.113.5"));
  EXPECT_TRUE(Logged("Sip Port " + std::to_string(sipPort_) + " (UDP) opened OK"));
  EXPECT_EQ(user_.told, std::vector<std::string>{"Telvano Auto-Configuration of Firewall"});
  EXPECT_EQ(engine_.stops, 1);
  EXPECT_EQ(engine_.restarts, 1);
  EXPECT_EQ(user_.progress, 1.0);
}

// Behind a NAT: which way out the run settles on, from what the servers
// and the gateway answer.
TEST_F(NetworkingWizardTest, DecisionTableBehindANat) {
  struct Case {
    const char* name;
    std::map<int, FakeServer> servers;  // changes to the ten default servers
    bool probesPass;
    PortMapResult gateway;
    int stun, upnp, active;
    std::string server1, server2;  // indices as text, "" for empty
    const char* logged;
    bool warned;
  };
  const PortMapResult none{}, refused{kPortMapFailed, "", true}, mapped{kPortMapSuccess, "198.51.100.9", false};
  const Case cases[] = {
      {"two fastest answering servers", {{0, {300}}, {3, {20}}, {5, {25}}, {7, {0, false}}}, true, none, 1, 0, 0, "3",
       "5", "Local network IP is: 127.0.0.1", false},
      {"an equally fast later server becomes the fastest", {{2, {10}}, {6, {10}}}, true, none, 1, 0, 0, "6", "2",
       "This computer is connected to Internet over a network using a NAT, router or Internet Connection Sharing",
       false},
      {"servers answer only from their own address, a gateway maps", {}, false, mapped, 0, 1, 0, "", "",
       "uPNP NAT or router found", false},
      {"servers answer only from their own address, no gateway", {}, false, none, 0, 0, 1, "", "",
       "NAT is symmetric so STUN will not work.", true},
      {"the gateway refuses the mapping", {}, false, refused, 0, 0, 1, "", "",
       "uPNP configuration of the firewall is disabled on the server. It should be enabled. See Help for how to do "
       "this.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.Clear();
    log_.Clear();
    user_ = FakeUser{};
    stun_.queried.clear();
    stun_.probed.clear();
    gateway_ = FakeGateway{};
    engine_ = FakeEngine{};
    servers_.clear();
    SetUp();
    for (const auto& [index, server] : c.servers) stun_.servers[servers_[index]] = server;
    if (!c.probesPass)
      for (auto& [name, server] : stun_.servers) server.otherAddress = false;
    gateway_.answer = c.gateway;
    EXPECT_EQ(Run(), kWizardFinished);
    EXPECT_EQ(Sip("STUN"), c.stun);
    EXPECT_EQ(settings_.ReadUserInt("SIP", "UPNP", 0), c.upnp);
    EXPECT_EQ(settings_.ReadUserInt("SIP", "Active", 0), c.active);
    auto name = [&](const std::string& index) { return index.empty() ? "<absent>" : servers_[std::stoi(index)]; };
    if (c.stun == 1) {
      EXPECT_EQ(SipText("STUNServer1"), name(c.server1));
      EXPECT_EQ(SipText("STUNServer2"), name(c.server2));
      EXPECT_EQ(stun_.probed, std::vector<std::string>{name(c.server1)});
      EXPECT_EQ(gateway_.calls, 0);
    } else {
      EXPECT_EQ(SipText("STUNServer1"), "<absent>");
      EXPECT_EQ(stun_.probed.size(), 2u) << "the fastest, then the second";
      EXPECT_EQ(gateway_.calls, 1);
      EXPECT_EQ(gateway_.localAddress, "127.0.0.1");
      EXPECT_EQ(gateway_.localPort, sipPort_);
      EXPECT_EQ(gateway_.externalPort, sipPort_ + 1) << "the port plus the LAN address's last octet";
    }
    EXPECT_TRUE(Logged(c.logged));
    EXPECT_EQ(user_.warned.size(), c.warned ? 1u : 0u);
    EXPECT_EQ(engine_.restarts, 1);
  }
}

TEST_F(NetworkingWizardTest, NoStunRepliesFallsBackToSymmetricMode) {
  for (auto& [name, server] : stun_.servers) server.answers = false;
  EXPECT_EQ(Run(), kWizardFinished);
  EXPECT_TRUE(Logged("No STUN replies - possibly network is down"));
  EXPECT_TRUE(Logged("No uPNP NAT or router found"));
  EXPECT_EQ(Sip("STUN"), 0);
  EXPECT_EQ(Sip("UPNP"), 0);
  EXPECT_EQ(Sip("Active"), 1);
  EXPECT_EQ(user_.warned, std::vector<std::string>{"Manual Router Setup Required"});
  // The first RTP port asked (and was ignored: No), the rest were not
  // tested; the SIP port asked too.
  EXPECT_EQ(user_.firewallPorts, (std::vector<int>{rtpBase_, sipPort_}));
}

TEST_F(NetworkingWizardTest, FirewallRetryThenCancelEndsTheRunAndTheEngineRunsAgain) {
  for (auto& [name, server] : stun_.servers) server.answers = false;
  user_.firewallAnswers = {FirewallAnswer::kRetry, FirewallAnswer::kCancel};
  EXPECT_EQ(Run(), kWizardCancelled);
  EXPECT_EQ(user_.firewallPorts, (std::vector<int>{rtpBase_, rtpBase_}));
  // Four servers per try.
  EXPECT_EQ(stun_.queried.size(), 8u);
  EXPECT_EQ(SipText("Port"), std::to_string(sipPort_)) << "not rewritten";
  EXPECT_EQ(engine_.restarts, 1);
}

TEST_F(NetworkingWizardTest, TakenSipPortMovesToTheNextFreeOne) {
  UdpSocket taken;
  ASSERT_EQ(taken.Bind(kLoopback, static_cast<uint16_t>(sipPort_)), UdpSocket::BindResult::kOk);
  EXPECT_EQ(Run("203.0.113.5"), kWizardFinished);
  EXPECT_TRUE(Logged("Port " + std::to_string(sipPort_) + " (UDP) is being used by another program - trying another port"));
  EXPECT_GT(Sip("Port"), sipPort_);
}

TEST_F(NetworkingWizardTest, StopDuringTheStunCheckWritesNoStunSettings) {
  stun_.stopAtQuery = 14;  // 11 firewall queries, then the check's third server
  EXPECT_EQ(Run(), kWizardCancelled);
  EXPECT_EQ(SipText("STUN"), "<absent>");
  EXPECT_EQ(SipText("STUNServer1"), "<absent>");
  EXPECT_EQ(gateway_.calls, 0);
  EXPECT_TRUE(user_.warned.empty());
  EXPECT_EQ(engine_.restarts, 1);
}

TEST_F(NetworkingWizardTest, EngineThatWasNotRunningIsNotStarted) {
  engine_.running = false;
  EXPECT_EQ(Run(), kWizardFinished);
  EXPECT_EQ(engine_.stops, 0);
  EXPECT_EQ(engine_.restarts, 0);
}

// Two real stund servers on 127.0.0.1 (answering the change-IP probe from
// 127.0.0.2) with a silent one between them: the STUN check ranks the two
// that answer and settles on STUN.
TEST(NetworkingWizardStund, RealServersGiveStunWithTheTwoAnsweringServers) {
  if (!test::HaveProgram("stund")) GTEST_SKIP() << "stund not installed";
  test::TempDir dir;
  std::vector<std::unique_ptr<test::ChildProcess>> stunds;
  std::vector<std::string> real;
  for (int i = 0; i < 2; ++i) {
    const int port = test::FreeUdpPort(), alternate = test::FreeUdpPort();
    auto p = std::make_unique<test::ChildProcess>();
    ASSERT_TRUE(p->Start({"stund", "-v", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", std::to_string(port), "-o",
                          std::to_string(alternate)},
                         dir / ("stund" + std::to_string(i) + ".log")));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return p->Output().find("Opened port " + std::to_string(alternate)) != std::string::npos; },
        std::chrono::seconds(5)))
        << p->Output();
    real.push_back("127.0.0.1:" + std::to_string(port));
    stunds.push_back(std::move(p));
  }
  UdpSocket silent;
  ASSERT_EQ(silent.Bind(kLoopback, 0), UdpSocket::BindResult::kOk);
  const std::string silentServer = "127.0.0.1:" + std::to_string(silent.LocalPort());

  SystemClock clock;
  Event stop;
  test::MemorySettings settings;
  test::MemoryLog log;
  FakeUser user;
  FakeEngine engine;
  StunClientState state;
  ClassicWizardStun stun(state);
  NoGatewayPortMapper gateway;
  const int sipPort = test::FreeUdpPort();
  settings.WriteUserInt("SIP", "Port", sipPort);
  settings.WriteUserInt("SIP", "RTPPortBase", test::FreeUdpPortBlock(20));
  NetworkingWizardServices s{settings, log,       user,  engine, stun, gateway, "127.0.0.1", kLoopback,
                             {real[0], silentServer, real[1]}, [] { return true; }};
  EXPECT_EQ(RunNetworkingSetup({clock, &stop}, s), kWizardFinished);
  EXPECT_EQ(settings.ReadUserInt("SIP", "STUN", -1), 1);
  EXPECT_EQ(settings.ReadUserInt("SIP", "Active", -1), 0);
  const std::string first = settings.ReadUserText("SIP", "STUNServer1", "");
  const std::string second = settings.ReadUserText("SIP", "STUNServer2", "");
  EXPECT_TRUE((first == real[0] && second == real[1]) || (first == real[1] && second == real[0])) << first << " " << second;
  EXPECT_TRUE(user.firewallPorts.empty()) << "every port reached a server";
  EXPECT_EQ(settings.ReadUserInt("SIP", "Port", 0), sipPort);
}

}  // namespace
}  // namespace telvano
