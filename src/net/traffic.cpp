#include "net/traffic.h"

namespace telvano {

bool MarkExpeditedForwarding(platform::UdpSocket& socket) { return socket.SetTypeOfService(kExpeditedForwardingTos); }

TrafficFlow TrafficFlowCreate() { return TrafficFlow{true, 0}; }

void TrafficFilterSet(TrafficFlow& flow, uint16_t port) {
  if (flow.open) flow.filterPort = port;
}

void TrafficFlowDelete(TrafficFlow& flow) { flow = TrafficFlow{}; }

bool OpenFirewallPort(uint16_t, std::string_view) { return true; }

}  // namespace telvano
