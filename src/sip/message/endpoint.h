#pragma once
// An IPv4 address and UDP port, as SIP datagrams come from and go to.

#include <cstdint>
#include <string>

namespace telvano::sip {

struct Endpoint {
  uint32_t address = 0;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
  uint16_t port = 0;

  bool empty() const { return address == 0 && port == 0; }
  bool operator==(const Endpoint&) const = default;
};

// "a.b.c.d:port".
std::string FormatEndpoint(const Endpoint& endpoint);

}  // namespace telvano::sip
