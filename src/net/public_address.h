#pragma once
// Deciding the public address and port of one UDP socket: a public local
// address as it is; otherwise a static mapping from the settings, a STUN
// query to the current configured server (with fail-over to the other), or
// a UPnP port mapping on the gateway; failing all, the private address.
// Discovery never fails outright; what went wrong goes to the activity log.

#include <cstdint>
#include <string>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "net/net_context.h"
#include "net/stun.h"
#include "platform/net/udp_socket.h"

namespace telvano {

inline constexpr int kPortMapSuccess = 0;
inline constexpr int kPortMapStopped = 1;
inline constexpr int kPortMapFailed = 2;

struct PortMapResult {
  int result = kPortMapFailed;
  std::string externalAddress;
  bool mappingRefused = false;  // the gateway answered AddPortMapping with a SOAP fault
};

// The UPnP gateway client: maps `externalPort` (UDP) on the gateway to
// `localAddress`:`localPort`, over the caller's socket.
class PortMapper {
 public:
  virtual ~PortMapper() = default;
  virtual PortMapResult MapPort(const StopContext& stop, platform::UdpSocket& socket, const std::string& localAddress,
                                int localPort, int externalPort) = 0;
};

// Stands in for the gateway client in tests: no gateway ever answers.
class NoGatewayPortMapper final : public PortMapper {
 public:
  PortMapResult MapPort(const StopContext&, platform::UdpSocket&, const std::string&, int, int) override {
    return {};
  }
};

// Everything the discovery reads and writes besides its arguments.
struct DiscoveryServices {
  const Settings& settings;
  Logger& log;
  StunClientState& stun;
  PortMapper& portMapper;
  // This computer's private address for the UPnP external port (its last
  // octet spreads the lines of several computers behind one gateway): the
  // configured local address (--local-address) as it stands, or when empty
  // the LAN address of the interfaces at the time of discovery, the rule
  // the SIP engine follows.
  std::string lanAddress;
  // False: falling back to the private address is not logged (the RTP
  // sessions, whose discovery runs for every call, leave that line to the
  // engine's own discoveries).
  bool logFallback = true;
};

// The LAN address a discovery with `services` uses (see lanAddress).
std::string DiscoveryLanAddress(const DiscoveryServices& services);

struct PublicAddress {
  std::string address;
  uint16_t port = 0;
  bool keepAlivesNeeded = true;
};

// Runs on the thread that receives on `socket`. The SIP engine passes
// stride 1 with "STATICSIPPort" and "Port"; the RTP session stride 16 with
// "STATICRTPPortBase" and "RTPPortBase".
PublicAddress DiscoverPublicAddress(const StopContext& stop, DiscoveryServices& services,
                                    const std::string& localAddress, uint16_t localPort, platform::UdpSocket& socket,
                                    int stride, int staticPort, int configuredPort);

}  // namespace telvano
