#pragma once
// The networking set-up: opens the SIP and RTP ports in the firewall and
// checks that packets reach them, then decides how this computer is
// reached from the Internet: a public address as it is; else STUN (the two
// fastest of the built-in servers, if the NAT lets a server's other
// address through); else a UPnP port mapping on the gateway; else the
// symmetric-NAT mode ("SIP"\"Active"). The conclusions go into the "SIP"
// settings (both hives), and the SIP engine, stopped while the ports are
// tested, is started again.
//
// The decisions are here; the people and machinery they involve are
// interfaces: the user (status, progress, message boxes), the SIP engine,
// the STUN client and the gateway client. Runs on a thread of its own (the
// caller's window keeps painting); the user's answers are waited for
// there. A stop request ends the run at its next wait.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "net/address.h"
#include "net/net_context.h"
#include "net/public_address.h"
#include "net/stun.h"
#include "platform/net/udp_socket.h"

namespace telvano {

inline constexpr int kWizardFinished = 0;
inline constexpr int kWizardCancelled = 1;
inline constexpr int kWizardCannotRun = 2;

inline constexpr int kWizardRtpPorts = 10;
inline constexpr int kFirewallTestServers = 4;

enum class FirewallAnswer { kRetry, kIgnore, kCancel };

// The person at the window. Every call may block until the user answered.
class NetworkingWizardUser {
 public:
  virtual ~NetworkingWizardUser() = default;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetProgress(double fraction) = 0;
  // A message box with OK (`information`: the information icon, else the
  // warning icon).
  virtual void Tell(const std::string& title, const std::string& text, bool information) = 0;
  // "Firewall Blocking Ports": Yes (retry), No (ignore), Cancel.
  virtual FirewallAnswer AskFirewall(const std::string& title, const std::string& text) = 0;
  // A question with OK and Cancel whose answer changes nothing.
  virtual void Warn(const std::string& title, const std::string& text) = 0;
};

// The SIP engine as far as the wizard stops and restarts it.
class WizardEngineControl {
 public:
  virtual ~WizardEngineControl() = default;
  virtual bool IsRunning() = 0;
  // Stops it (5000 ms) and resets its ready event.
  virtual void Stop() = 0;
  // Starts it again (it binds the port the settings name now).
  virtual void Restart() = 0;
};

// The STUN client the wizard times and probes with.
class WizardStun {
 public:
  virtual ~WizardStun() = default;
  virtual StunResult Query(const StopContext& stop, std::string_view server, platform::UdpSocket& socket) = 0;
  // kStunSuccess when an answer came from another address of the server.
  virtual int Probe(const StopContext& stop, std::string_view server, platform::UdpSocket& socket) = 0;
};

class ClassicWizardStun final : public WizardStun {
 public:
  explicit ClassicWizardStun(StunClientState& state) : state_(state) {}
  StunResult Query(const StopContext& stop, std::string_view server, platform::UdpSocket& socket) override {
    return StunQuery(stop, state_, server, socket);
  }
  int Probe(const StopContext& stop, std::string_view server, platform::UdpSocket& socket) override {
    return StunFilteringProbe(stop, state_, server, socket);
  }

 private:
  StunClientState& state_;
};

struct NetworkingWizardServices {
  const Settings& settings;
  Logger& log;
  NetworkingWizardUser& user;
  WizardEngineControl& engine;
  WizardStun& stun;
  PortMapper& portMapper;
  // The configured local address (--local-address); empty: detect. The
  // test sockets bind to it, else to all interfaces.
  std::string configuredAddress;
  // Where the test sockets bind when not to the configured address (a
  // test's own loopback address); unset: as above.
  std::optional<Ipv4Address> bindAddress;
  // The servers to rank, in order; the first four also test the firewall.
  std::vector<std::string> stunServers = std::vector<std::string>(kBuiltInStunServers.begin(),
                                                                  kBuiltInStunServers.end());
  // Whether the computer is on line; unset asks the system.
  std::function<bool()> internetConnected;
};

// The whole run: kWizardFinished, kWizardCancelled (the user cancelled),
// kWizardCannotRun (a static mapping is configured, or no Internet).
int RunNetworkingSetup(const StopContext& stop, NetworkingWizardServices& services);

// The firewall question's text for `port`.
std::string FirewallBlockedText(int port);

}  // namespace telvano
