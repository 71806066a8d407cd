#pragma once
// Address helpers shared by the SIP and RTP code: the private-address test,
// this computer's own addresses, and name resolution (plain, and the SIP
// rule with a "_sip._udp." SRV lookup). IPv4 only. Every lookup is done
// anew; nothing is cached. Failures give address 0.0.0.0, never an error
// message: callers write those.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/ipv4.h"

namespace telvano {

using platform::Ipv4Address;
using platform::SocketAddress;

inline constexpr uint16_t kDefaultSipPort = 5060;

// 10.x.x.x, 172.16.x.x-172.31.x.x, 192.168.x.x, 169.254.x.x and 127.0.x.x.
// (Only 127.0.x.x of the loopback block counts.)
bool IsPrivateAddress(const Ipv4Address& address);

// Reads dotted text digit by digit: '.' moves to the next octet, ':' ends
// the address, every other character is ignored; each octet keeps its
// decimal value in 8 bits, without a range check ("300" gives 44).
Ipv4Address ParseDottedAddress(std::string_view text);

// Strict dotted-quad text: four decimal octets 0-255 and nothing else.
bool IsDottedAddress(std::string_view text);

// The choice rules over a list of this computer's addresses.
// Local: the first, replaced by any later one that is not private, not
// 0.x.x.x and not 127.x.x.x. LAN: the first, replaced by any later private
// one. 0.0.0.0 for an empty list.
Ipv4Address PickLocalAddress(const std::vector<Ipv4Address>& addresses);
Ipv4Address PickLanAddress(const std::vector<Ipv4Address>& addresses);

// This computer's address as dotted text. A non-empty `configured` address
// (--local-address / TELVANO_LOCAL_ADDRESS) is returned as it stands;
// otherwise the rule above over the interface addresses.
std::string LocalAddress(std::string_view configured = {});
std::string LanAddress(std::string_view configured = {});

// A dotted address directly, otherwise the first address of a host lookup;
// 0.0.0.0 when that fails or the name is empty.
Ipv4Address ResolveHost(std::string_view name);

// "host" or "host:port". The port must be a decimal number 1-65535; any
// other port text gives address 0 (the destination cannot be found).
SocketAddress ResolveHostPort(std::string_view text, uint16_t defaultPort);

// The SIP rule: a text with a colon is host and port (no SRV lookup); a
// dotted address takes the default port; otherwise the first SRV record of
// "_sip._udp.<text>", as it comes in the answer, gives the target host and
// port; without one the text is resolved with the default port.
SocketAddress ResolveSipHost(std::string_view text, uint16_t defaultPort = kDefaultSipPort);

// Whether the computer seems to be on line (see platform/net/resolver.h).
bool InternetConnected();

}  // namespace telvano
