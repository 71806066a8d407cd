#pragma once
// Marking RTP packets for expedited forwarding, and opening firewall ports.
//
// Packets are marked by the IP type-of-service byte on the RTP socket
// (DSCP 46, expedited forwarding, is the byte 0xB8). There is no separate
// traffic-control flow or filter to manage on this platform, so the flow
// operations only hand out and take back a handle; the RTP session calls
// them at the same points as it would for a real flow. Likewise there is no
// per-connection firewall to program: opening a port is an empty operation
// that reports success.

#include <cstdint>
#include <string_view>

#include "platform/net/udp_socket.h"

namespace telvano {

inline constexpr int kExpeditedForwardingTos = 0xB8;

// Sets the type-of-service byte 0xB8 on `socket` (after each bind).
bool MarkExpeditedForwarding(platform::UdpSocket& socket);

struct TrafficFlow {
  bool open = false;
  uint16_t filterPort = 0;
};

// Called when an RTP session is created, after each bind, and when it is
// destroyed.
TrafficFlow TrafficFlowCreate();
void TrafficFilterSet(TrafficFlow& flow, uint16_t port);
void TrafficFlowDelete(TrafficFlow& flow);

bool OpenFirewallPort(uint16_t port, std::string_view description);

}  // namespace telvano
