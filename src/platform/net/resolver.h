#pragma once
// Name lookups and the host's own addresses (IPv4 only).
//
// Every lookup may block for the length of a DNS query; none caches.
// TELVANO_DNS=host:port (a dotted address, port 53 when left out) sends every
// DNS query of these functions, host lookups included, to that name server
// instead of the system's resolvers; tests point it at a local dnsmasq.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net/ipv4.h"

namespace telvano::platform {

// The name server TELVANO_DNS names, if it is set and valid.
std::optional<SocketAddress> DnsServerOverride();

// The IPv4 addresses of `name` in resolver order; empty when the lookup
// fails. Through the system resolver (hosts file, DNS), or A records from the
// TELVANO_DNS server when it is set.
std::vector<Ipv4Address> LookupHost(const std::string& name);

struct SrvRecord {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  std::string target;
};

// SRV records of `name` in the order of the answer; nullopt when the query
// fails (no such name, no server, time-out). Records that do not parse are
// left out.
std::optional<std::vector<SrvRecord>> QuerySrv(const std::string& name);

// The records of one DNS answer message (bounded parse of outside input).
std::vector<SrvRecord> ParseSrvAnswer(std::span<const uint8_t> message);
std::vector<Ipv4Address> ParseAddressAnswer(std::span<const uint8_t> message);

// IPv4 addresses of the interfaces that are up, in the system's order,
// loopback interfaces left out (they are the whole list only when nothing
// else is up).
std::vector<Ipv4Address> InterfaceAddresses();

// The connection test: an interface other than loopback is up and running
// and an IPv4 default route exists. True when the routing table cannot be
// read (the test is unavailable).
bool InternetConnectionUp();

}  // namespace telvano::platform
