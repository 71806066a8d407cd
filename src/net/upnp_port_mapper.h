#pragma once
// The UPnP gateway client: finds the Internet gateway with an SSDP search
// sent from the caller's own UDP socket, reads its device description, and
// through its WANIPConnection:1 (else WANPPPConnection:1) service reads the
// external address and adds a permanent UDP port mapping. Mappings are
// never deleted. Runs on the thread that receives on the socket; other
// datagrams that arrive meanwhile are read and dropped.

#include "net/address.h"
#include "net/public_address.h"

namespace telvano {

class UpnpPortMapper final : public PortMapper {
 public:
  // Where the SSDP search goes: the multicast group, or a test's own
  // gateway on the loopback network.
  static constexpr SocketAddress kSsdpGroup{Ipv4Address::Of(239, 255, 255, 250), 1900};

  explicit UpnpPortMapper(SocketAddress ssdpDestination = kSsdpGroup) : ssdp_(ssdpDestination) {}

  PortMapResult MapPort(const StopContext& stop, platform::UdpSocket& socket, const std::string& localAddress,
                        int localPort, int externalPort) override;

 private:
  SocketAddress ssdp_;
};

}  // namespace telvano
