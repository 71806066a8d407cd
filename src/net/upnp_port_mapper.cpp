#include "net/upnp_port_mapper.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/event.h"
#include "net/tcp_exchange.h"
#include "net/upnp_messages.h"

namespace telvano {

namespace {

constexpr int kSearches = 10;
constexpr int64_t kSearchWaitMs = 1000;
constexpr int64_t kWaitSliceMs = 200;
constexpr uint16_t kHttpPort = 80;

// One gateway found through one SSDP answer.
class GatewayRun {
 public:
  GatewayRun(const StopContext& stop, const DescriptionLocation& location, const SocketAddress& gateway,
             PortMapResult& out)
      : stop_(stop), location_(location), gateway_(gateway), out_(out) {}

  int Map(const std::string& localAddress, int localPort, int externalPort) {
    std::string description;
    const int fetched = TcpExchange(stop_, gateway_, BuildDescriptionRequest(location_), description);
    if (fetched == kTcpExchangeStopped) return kPortMapStopped;
    if (fetched != kTcpExchangeDone || description.empty()) return kPortMapFailed;
    for (std::string_view service : {kWanIpService, kWanPppService}) {
      const int r = TryService(description, service, localAddress, localPort, externalPort);
      if (r != kPortMapFailed) return r;
    }
    return kPortMapFailed;
  }

 private:
  int TryService(const std::string& description, std::string_view service, const std::string& localAddress,
                 int localPort, int externalPort) {
    auto controlUrl = FindControlUrl(description, service);
    if (!controlUrl) return kPortMapFailed;
    const DescriptionLocation control{location_.host, *controlUrl};
    std::string answer;

    int r = Call(control, service, "GetConnectionTypeInfo", "", answer);
    if (r == kTcpExchangeStopped) return kPortMapStopped;
    if (r == kTcpExchangeDone && ConnectionUnconfigured(answer)) return kPortMapFailed;

    r = Call(control, service, "GetNATRSIPStatus", "", answer);
    if (r == kTcpExchangeStopped) return kPortMapStopped;
    if (r == kTcpExchangeDone && NatDisabled(answer)) return kPortMapFailed;

    r = Call(control, service, "GetExternalIPAddress", "", answer);
    if (r == kTcpExchangeStopped) return kPortMapStopped;
    if (r != kTcpExchangeDone) return kPortMapFailed;
    auto external = ExternalAddress(answer);
    if (!external) return kPortMapFailed;
    out_.externalAddress = *external;

    r = Call(control, service, "AddPortMapping", AddPortMappingArguments(externalPort, localPort, localAddress),
             answer);
    if (r == kTcpExchangeStopped) return kPortMapStopped;
    // A gateway that closes without a word has not accepted anything.
    if (r != kTcpExchangeDone || answer.empty()) return kPortMapFailed;
    if (IsSoapFault(answer)) {
      out_.mappingRefused = true;
      return kPortMapFailed;
    }
    return kPortMapSuccess;
  }

  int Call(const DescriptionLocation& control, std::string_view service, std::string_view action,
           std::string_view arguments, std::string& answer) {
    return TcpExchange(stop_, gateway_, BuildSoapRequest(control, service, action, arguments), answer);
  }

  const StopContext& stop_;
  const DescriptionLocation& location_;
  const SocketAddress gateway_;
  PortMapResult& out_;
};

// What one datagram on the socket leads to: kPortMapFailed for anything
// that is not a usable gateway answer.
int TryAnswer(const StopContext& stop, std::string_view datagram, const std::string& localAddress, int localPort,
              int externalPort, PortMapResult& out) {
  auto location = SsdpLocation(datagram);
  if (!location) return kPortMapFailed;
  auto where = SplitLocation(*location);
  if (!where) return kPortMapFailed;
  const SocketAddress gateway = ResolveHostPort(where->host, kHttpPort);
  if (!gateway.IsValid()) return kPortMapFailed;
  return GatewayRun(stop, *where, gateway, out).Map(localAddress, localPort, externalPort);
}

}  // namespace

PortMapResult UpnpPortMapper::MapPort(const StopContext& stop, platform::UdpSocket& socket,
                                      const std::string& localAddress, int localPort, int externalPort) {
  PortMapResult out;
  std::vector<Event*> events;
  if (stop.stop) events.push_back(stop.stop);
  const int socketIndex = static_cast<int>(events.size());
  std::vector<uint8_t> buffer(kUpnpDocumentLimit);
  const auto* search = reinterpret_cast<const uint8_t*>(kSsdpSearch.data());
  // Each search has its own second: datagrams that are not answers (the
  // socket's own traffic) do not stretch the ten-search budget.
  for (int sent = 0; sent < kSearches; ++sent) {
    socket.SendTo(ssdp_, std::span<const uint8_t>(search, kSsdpSearch.size()));
    const int64_t deadline = stop.clock.NowMs() + kSearchWaitMs;
    for (;;) {
      const int64_t remaining = deadline - stop.clock.NowMs();
      if (remaining <= 0) break;
      const int woke =
          WaitAny(stop.clock, std::span<Event* const>(events), std::min(remaining, kWaitSliceMs), socket.fd());
      if (woke == kWaitTimeout) continue;
      if (woke != socketIndex) {
        out.result = kPortMapStopped;
        return out;
      }
      for (int n; (n = socket.ReceiveFrom(buffer)) >= 0;) {
        const std::string_view datagram(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
        const int r = TryAnswer(stop, datagram, localAddress, localPort, externalPort, out);
        if (r != kPortMapFailed) {
          out.result = r;
          return out;
        }
      }
    }
  }
  out.result = kPortMapFailed;
  return out;
}

}  // namespace telvano
