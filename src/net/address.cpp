#include "net/address.h"

#include "platform/net/resolver.h"

namespace telvano {

bool IsPrivateAddress(const Ipv4Address& address) {
  const auto& o = address.octets;
  return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168) ||
         (o[0] == 169 && o[1] == 254) || (o[0] == 127 && o[1] == 0);
}

Ipv4Address ParseDottedAddress(std::string_view text) {
  Ipv4Address out;
  size_t octet = 0;
  for (char c : text) {
    if (c == ':') break;
    if (c == '.') {
      if (++octet == 4) break;
    } else if (c >= '0' && c <= '9') {
      out.octets[octet] = static_cast<uint8_t>(out.octets[octet] * 10 + (c - '0'));
    }
  }
  return out;
}

bool IsDottedAddress(std::string_view text) {
  int octets = 0;
  size_t i = 0;
  while (octets < 4) {
    size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
    if (i == start || value > 255) return false;
    ++octets;
    if (octets < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

Ipv4Address PickLocalAddress(const std::vector<Ipv4Address>& addresses) {
  if (addresses.empty()) return {};
  Ipv4Address chosen = addresses.front();
  for (size_t i = 1; i < addresses.size(); ++i) {
    const Ipv4Address& a = addresses[i];
    if (!IsPrivateAddress(a) && a.octets[0] != 0 && a.octets[0] != 127) chosen = a;
  }
  return chosen;
}

Ipv4Address PickLanAddress(const std::vector<Ipv4Address>& addresses) {
  if (addresses.empty()) return {};
  Ipv4Address chosen = addresses.front();
  for (size_t i = 1; i < addresses.size(); ++i) {
    if (IsPrivateAddress(addresses[i])) chosen = addresses[i];
  }
  return chosen;
}

std::string LocalAddress(std::string_view configured) {
  if (!configured.empty()) return std::string(configured);
  return PickLocalAddress(platform::InterfaceAddresses()).ToString();
}

std::string LanAddress(std::string_view configured) {
  if (!configured.empty()) return std::string(configured);
  return PickLanAddress(platform::InterfaceAddresses()).ToString();
}

Ipv4Address ResolveHost(std::string_view name) {
  if (name.empty()) return {};
  if (IsDottedAddress(name)) return ParseDottedAddress(name);
  auto addresses = platform::LookupHost(std::string(name));
  return addresses.empty() ? Ipv4Address{} : addresses.front();
}

namespace {
// The decimal port after a colon; 0 for anything that is not 1-65535.
uint16_t ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

SocketAddress HostWithPort(std::string_view text, size_t colon) {
  uint16_t port = ParsePort(text.substr(colon + 1));
  if (port == 0) return {};
  return {ResolveHost(text.substr(0, colon)), port};
}
}  // namespace

SocketAddress ResolveHostPort(std::string_view text, uint16_t defaultPort) {
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) return HostWithPort(text, colon);
  return {ResolveHost(text), defaultPort};
}

SocketAddress ResolveSipHost(std::string_view text, uint16_t defaultPort) {
  if (text.empty()) return {};
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) return HostWithPort(text, colon);
  if (IsDottedAddress(text)) return {ParseDottedAddress(text), defaultPort};
  auto records = platform::QuerySrv("_sip._udp." + std::string(text));
  if (records && !records->empty()) {
    const platform::SrvRecord& first = records->front();
    return {ResolveHost(first.target), first.port};
  }
  return {ResolveHost(text), defaultPort};
}

bool InternetConnected() { return platform::InternetConnectionUp(); }

}  // namespace telvano
