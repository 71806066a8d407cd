#pragma once
// IPv4 addresses and address-port pairs as plain values, shared by the
// socket layer and the address helpers above it.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace telvano::platform {

// Four octets in network order: octets[0] is the first dotted number.
struct Ipv4Address {
  std::array<uint8_t, 4> octets{};

  static constexpr Ipv4Address Of(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {{a, b, c, d}}; }
  // 0.0.0.0 stands for "no address" wherever a lookup can fail.
  bool IsZero() const { return octets[0] == 0 && octets[1] == 0 && octets[2] == 0 && octets[3] == 0; }
  std::string ToString() const {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
    return text;
  }
  bool operator==(const Ipv4Address&) const = default;
};

struct SocketAddress {
  Ipv4Address address;
  uint16_t port = 0;

  // A resolved destination: a non-zero address.
  bool IsValid() const { return !address.IsZero(); }
  std::string ToString() const { return address.ToString() + ":" + std::to_string(port); }
  bool operator==(const SocketAddress&) const = default;
};

}  // namespace telvano::platform
