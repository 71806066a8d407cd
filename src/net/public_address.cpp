#include "net/public_address.h"

#include "foundation/settings_keys.h"
#include "net/address.h"

namespace telvano {

namespace {

constexpr std::string_view kFallbackLine = "Unable to auto-detect public IP. Using private IP";

// STUN step: the current server, then the other. True when the search is
// over (a mapping was found or a stop was requested).
bool TryStun(const StopContext& stop, DiscoveryServices& services, uint16_t localPort, platform::UdpSocket& socket,
             PublicAddress& out) {
  bool anyServerNamed = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string server = CurrentStunServer(services.settings, services.stun);
    const StunResult r = StunQuery(stop, services.stun, server, socket);
    if (r.result == kStunStopped) return true;
    if (r.result == kStunSuccess) {
      out.address = r.address;
      out.port = r.port;
      return true;
    }
    if (!server.empty()) {
      anyServerNamed = true;
      services.log.Log("STUN server failed: " + server, kLogError);
    }
    if (attempt == 0) services.stun.FlipServerChoice();
  }
  if (anyServerNamed) {
    services.log.Log("The internet connection could be down.", kLogError);
    services.log.Log("Check local firewall is not blocking UDP port " + std::to_string(localPort), kLogError);
    services.log.Log("Also check STUN settings or use different STUN servers.", kLogError);
  }
  services.stun.ResetServerChoice();
  return false;
}

}  // namespace

std::string DiscoveryLanAddress(const DiscoveryServices& services) { return LanAddress(services.lanAddress); }

PublicAddress DiscoverPublicAddress(const StopContext& stop, DiscoveryServices& services,
                                    const std::string& localAddress, uint16_t localPort, platform::UdpSocket& socket,
                                    int stride, int staticPort, int configuredPort) {
  PublicAddress out{localAddress, localPort, true};
  if (!IsPrivateAddress(ParseDottedAddress(localAddress))) {
    out.keepAlivesNeeded = false;
    return out;
  }
  const Settings& settings = services.settings;
  const bool staticMapping = settings.Read(setting::kStatic) != 0;
  bool found = false;
  if (staticMapping) {
    settings.Write(setting::kActive, 0);
    const std::string staticAddress = settings.Read(setting::kStaticPublicIp);
    if (!staticAddress.empty()) {
      out.address = staticAddress;
      found = true;
    }
  }
  if (!found && settings.Read(setting::kActive) == 0 && settings.Read(setting::kStun) != 0) {
    found = TryStun(stop, services, localPort, socket, out);
  }
  if (!found) {
    if (settings.Read(setting::kUpnp) != 0) {
      const int lastOctet = ParseDottedAddress(DiscoveryLanAddress(services)).octets[3];
      const int externalPort = localPort + stride * lastOctet;
      const PortMapResult r = services.portMapper.MapPort(stop, socket, localAddress, localPort, externalPort);
      if (r.result == kPortMapSuccess) {
        out.address = r.externalAddress;
        out.port = static_cast<uint16_t>(externalPort);
        out.keepAlivesNeeded = false;
      } else if (r.result == kPortMapFailed) {
        services.log.Log("Unable to use uPNP for NAT routing (uPNP failed)", kLogError);
        if (r.mappingRefused) {
          services.log.Log(
              "Error: uPNP NAT routing is disabled on the server or router. Please see Help for how to enable it.",
              kLogError);
        }
        if (services.logFallback) services.log.Log(kFallbackLine, kLogInformation);
      }
    } else if (services.logFallback) {
      services.log.Log(kFallbackLine, kLogInformation);
    }
  }
  if (staticMapping) {
    out.port = static_cast<uint16_t>(staticPort + (localPort - configuredPort));
    out.keepAlivesNeeded = false;
  }
  return out;
}

}  // namespace telvano
