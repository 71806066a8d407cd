#include "net/networking_wizard.h"

#include <algorithm>
#include <optional>

#include "foundation/settings_keys.h"
#include "net/address.h"
#include "net/traffic.h"

namespace telvano {

namespace {

constexpr const char* kFirewallTitle = "Firewall Blocking Ports";
constexpr int kLastSearchedPort = 65534;

// What one run works with.
class SetupRun {
 public:
  SetupRun(const StopContext& stop, NetworkingWizardServices& s) : stop_(stop), s_(s) {}

  int Run();

 private:
  enum class Firewall { kPassed, kIgnored, kCancelled };
  enum class Check { kSucceeded, kFailed, kStopped };

  void Step(const std::string& text) {
    s_.log.Log(text, kLogNormal);
    s_.user.SetStatus(text);
  }
  void Log(const std::string& text) { s_.log.Log(text, kLogNormal); }
  void Write(const IntSetting& setting, int value) { s_.settings.Write(setting, value); }

  Firewall TestFirewall(platform::UdpSocket& socket, int port);
  Check CheckStun();
  Check CheckUpnp();
  int Finish(int result);
  Ipv4Address BindAddress() const {
    if (s_.bindAddress) return *s_.bindAddress;
    return s_.configuredAddress.empty() ? Ipv4Address{} : ParseDottedAddress(s_.configuredAddress);
  }

  const StopContext& stop_;
  NetworkingWizardServices& s_;
  platform::UdpSocket sipSocket_;
  bool engineStopped_ = false;
};

int SetupRun::Run() {
  Log("Running SIP Network Tool");
  s_.user.SetStatus("Testing Networking for SIP");
  if (s_.settings.Read(setting::kStatic)) {
    s_.user.Tell("Networking Setup Wizard",
                 "This wizard does not work if you have manually setup a STATIC IP or port mapping. Turn Static IP "
                 "mapping off and run this again.",
                 false);
    return kWizardCannotRun;
  }
  Log("Checking Internet is Connected...");
  s_.user.SetStatus("Checking Internet is Connected");
  const bool connected = s_.internetConnected ? s_.internetConnected() : InternetConnected();
  if (!connected) {
    s_.user.Tell("Networking Setup Wizard",
                 "Internet is not Connected!\r\n\r\nPlease connect to the Internet and select the \"Run Networking "
                 "Setup Wizard\" item from the menu to run this wizard again.",
                 false);
    return kWizardCannotRun;
  }
  Log("Internet is Connected");
  s_.user.SetProgress(0.05);
  if (s_.engine.IsRunning()) {
    Step("Stopping SIP Engine");
    s_.engine.Stop();
    engineStopped_ = true;
  }
  s_.user.SetProgress(0.1);
  if (stop_.StopRequested()) return Finish(kWizardCancelled);

  Step("Opening Internet Ports");
  s_.user.Tell("Telvano Auto-Configuration of Firewall",
               "Telvano will now attempt to open incoming ports for SIP (for call control) and RTP (audio) to allow "
               "calls from the internet. Because there is support for multiple lines and each needs its own ports, "
               "many ports will need to be opened.\r\n\r\nWhen prompted by Windows or your Firewall please click Yes "
               "or OK for each of these ports.\r\n\r\nNote: IF YOU CLICK 'NO' to any of the next prompts you will "
               "NOT BE ABLE TO RECEIVE CALLS or audio from the internet.",
               true);

  // RTP: the even ports of the ten lines' audio.
  const int rtpBase = s_.settings.Read(setting::kRtpPortBase);
  bool testRtp = true;
  for (int i = 0; i < kWizardRtpPorts; ++i) {
    const int port = rtpBase + 2 * i;
    if (port <= 0 || port > 65535) break;
    OpenFirewallPort(static_cast<uint16_t>(port), "Telvano RTP Incoming Audio (UDP)");
    platform::UdpSocket socket;
    // A port another program holds is not ours to test.
    if (testRtp && socket.Bind(BindAddress(), static_cast<uint16_t>(port)) == platform::UdpSocket::BindResult::kOk) {
      const Firewall answer = TestFirewall(socket, port);
      if (answer == Firewall::kCancelled) return Finish(kWizardCancelled);
      if (answer == Firewall::kIgnored) testRtp = false;
    }
    s_.user.SetProgress(0.1 + 0.015 * (i + 1));
  }

  // SIP: the configured port, or the next one that is free.
  int sipPort = s_.settings.Read(setting::kSipPort);
  bool bound = false;
  for (int port = sipPort; port > 0 && port <= kLastSearchedPort; ++port) {
    const auto result = sipSocket_.Bind(BindAddress(), static_cast<uint16_t>(port));
    if (result == platform::UdpSocket::BindResult::kOk) {
      sipPort = port;
      bound = true;
      break;
    }
    if (result != platform::UdpSocket::BindResult::kAddressInUse) break;
    s_.log.LogFormat("Port %d (UDP) is being used by another program - trying another port", port);
    if (stop_.StopRequested()) return Finish(kWizardCancelled);
  }
  if (!bound) sipPort = setting::kSipPort.def;
  if (bound) {
    OpenFirewallPort(static_cast<uint16_t>(sipPort), "Telvano Sip Incoming Calls (UDP)");
    if (TestFirewall(sipSocket_, sipPort) == Firewall::kCancelled) return Finish(kWizardCancelled);
    s_.log.LogFormat("Sip Port %d (UDP) opened OK", sipPort);
  }
  Write(setting::kSipPort, sipPort);
  s_.user.SetProgress(0.3);

  const std::string local = LocalAddress(s_.configuredAddress);
  Log(std::string("Local network IP is: ").append(local));
  if (IsPrivateAddress(ParseDottedAddress(local))) {
    Log("This computer is connected to Internet over a network using a NAT, router or Internet Connection Sharing");
    Check stun = CheckStun();
    s_.user.SetProgress(0.6);
    Check upnp = Check::kFailed;
    if (stun == Check::kFailed) upnp = CheckUpnp();
    if (stun == Check::kStopped || upnp == Check::kStopped) return Finish(kWizardCancelled);
    if (stun == Check::kFailed && upnp == Check::kFailed) {
      Log("Because NAT or router is 'symmetric' networking will be slow unless you setup NAT manually");
      Write(setting::kActive, 1);
      s_.user.Warn("Manual Router Setup Required",
                   "A 'symmetric' NAT or router has been detected between this computer and the internet. This means "
                   "audio cannot be routed to this computer automatically. You (or your Network Administrator) are "
                   "strongly advised to manually setup RTP/UDP redirection at the router or NAT otherwise audio my be "
                   "delayed, low quality or broken. See the manual topic Networking for more.");
    }
  } else {
    Log("This computer connects to Internet directly");
    Log(std::string("External IP is: ").append(local));
    Write(setting::kUpnp, 0);
    Write(setting::kStun, 0);
    Write(setting::kActive, 0);
  }
  Log("SIP Network Tool finished");
  return Finish(kWizardFinished);
}

// The engine was stopped for the port tests: whatever ends the run, it is
// started again, so the phone goes on receiving calls.
int SetupRun::Finish(int result) {
  sipSocket_.Close();
  if (engineStopped_) {
    Step("Restarting SIP Engine");
    s_.engine.Restart();
  }
  s_.user.SetProgress(1.0);
  return result;
}

SetupRun::Firewall SetupRun::TestFirewall(platform::UdpSocket& socket, int port) {
  while (true) {
    const size_t count = std::min<size_t>(kFirewallTestServers, s_.stunServers.size());
    for (size_t i = 0; i < count; ++i) {
      const StunResult r = s_.stun.Query(stop_, s_.stunServers[i], socket);
      if (r.result == kStunSuccess) return Firewall::kPassed;
      if (r.result == kStunStopped || stop_.StopRequested()) return Firewall::kCancelled;
    }
    switch (s_.user.AskFirewall(kFirewallTitle, FirewallBlockedText(port))) {
      case FirewallAnswer::kRetry: break;
      case FirewallAnswer::kIgnore: return Firewall::kIgnored;
      case FirewallAnswer::kCancel: return Firewall::kCancelled;
    }
    if (stop_.StopRequested()) return Firewall::kCancelled;
  }
}

SetupRun::Check SetupRun::CheckStun() {
  Step("Checking with STUN");
  struct Timed {
    std::string server;
    int64_t ms = 0;
  };
  std::optional<Timed> fastest, second;
  for (const std::string& server : s_.stunServers) {
    const int64_t start = stop_.clock.NowMs();
    const StunResult r = s_.stun.Query(stop_, server, sipSocket_);
    if (r.result == kStunStopped) return Check::kStopped;
    if (r.result != kStunSuccess) continue;
    const Timed t{server, stop_.clock.NowMs() - start};
    if (!fastest || t.ms <= fastest->ms) {
      second = fastest;
      fastest = t;
    } else if (!second || t.ms < second->ms) {
      second = t;
    }
  }
  if (!fastest) {
    Log("No STUN replies - possibly network is down");
    Write(setting::kStun, 0);
    return Check::kFailed;
  }
  int probe = s_.stun.Probe(stop_, fastest->server, sipSocket_);
  if (probe == kStunFailed && second) probe = s_.stun.Probe(stop_, second->server, sipSocket_);
  if (probe == kStunStopped) return Check::kStopped;
  if (probe != kStunSuccess) {
    Log("NAT is symmetric so STUN will not work.");
    Write(setting::kStun, 0);
    return Check::kFailed;
  }
  Write(setting::kStun, 1);
  Write(setting::kActive, 0);
  s_.settings.Write(setting::kStunServer1, fastest->server);
  s_.settings.Write(setting::kStunServer2, second ? second->server : std::string());
  return Check::kSucceeded;
}

SetupRun::Check SetupRun::CheckUpnp() {
  Step("Checking for a uPNP NAT");
  const int port = s_.settings.Read(setting::kSipPort);
  const int external = port + ParseDottedAddress(LanAddress(s_.configuredAddress)).octets[3];
  const PortMapResult r =
      s_.portMapper.MapPort(stop_, sipSocket_, LocalAddress(s_.configuredAddress), port, external);
  if (r.result == kPortMapStopped) return Check::kStopped;
  if (r.result != kPortMapSuccess) {
    Log(r.mappingRefused
            ? "uPNP configuration of the firewall is disabled on the server. It should be enabled. See Help for how to "
              "do this."
            : "No uPNP NAT or router found");
    Write(setting::kUpnp, 0);
    return Check::kFailed;
  }
  Log("uPNP NAT or router found");
  Log(std::string("External IP is: ").append(r.externalAddress));
  Write(setting::kUpnp, 1);
  Write(setting::kStun, 0);
  Write(setting::kActive, 0);
  return Check::kSucceeded;
}

}  // namespace

std::string FirewallBlockedText(int port) {
  return std::string("Your computer firewall seems to be blocking UDP port ")
      .append(std::to_string(port))
      .append(
          " (or internet connection is down).\r\n\r\nPlease open your firewall software and enable UDP the SIP and "
          "RTP ports 5060,  5070, 8000, 8002, 8004, 8006... 8020 to allow incoming audio packets then click Yes to "
          "try again. Click No to continue ignoring the firewall or click Cancel to stop this Wizard.");
}

int RunNetworkingSetup(const StopContext& stop, NetworkingWizardServices& services) {
  return SetupRun(stop, services).Run();
}

}  // namespace telvano
