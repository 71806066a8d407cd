#pragma once
// Classic STUN (RFC 3489) binding requests: finding the address and port a
// NAT gives one of our UDP sockets.
//
// The message code is pure (bytes in, bytes or a mapped address out);
// StunQuery drives it over a socket, waiting through the caller's clock.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/settings.h"
#include "net/address.h"
#include "net/net_context.h"
#include "platform/net/udp_socket.h"

namespace telvano {

inline constexpr uint16_t kDefaultStunPort = 3478;
inline constexpr size_t kStunRequestSize = 20;
inline constexpr size_t kStunProbeSize = 28;

// The built-in public servers in their fixed order (the networking wizard
// ranks them by speed; the options offer the first as the default server).
inline constexpr std::array<std::string_view, 10> kBuiltInStunServers = {
    "stun.stunprotocol.org",    "stun.l.google.com:19302",  "stun1.l.google.com:19302",
    "stun2.l.google.com:19302", "stun3.l.google.com:19302", "stun4.l.google.com:19302",
    "stun.sipgate.net",         "stun.voip.blackberry.com", "stun.cloudflare.com",
    "stun.nextcloud.com:443",
};

// Binding request: type 0x0001, length 0, bytes 4-7 zero, bytes 8-11 the
// counter least significant byte first, bytes 12-19 zero.
std::array<uint8_t, kStunRequestSize> BuildBindingRequest(uint32_t counter);
// The same header with length 8 and a CHANGE-REQUEST attribute asking the
// server to answer from its other address.
std::array<uint8_t, kStunProbeSize> BuildFilteringProbe(uint32_t counter);

// A Binding Response (type 0x0101, at least 20 bytes) whose bytes 8-11
// carry `counter`.
bool IsBindingResponseFor(std::span<const uint8_t> datagram, uint32_t counter);

struct MappedAddress {
  Ipv4Address address;
  uint16_t port = 0;
  bool operator==(const MappedAddress&) const = default;
};

// The mapping of an acceptable response to the request with `counter`: the
// first MAPPED-ADDRESS attribute decides; one shorter than 8 bytes or not
// of the IPv4 family, or none at all, makes the response unusable. Lengths
// are cut to what arrived.
std::optional<MappedAddress> ParseBindingResponse(std::span<const uint8_t> datagram, uint32_t counter);

// The state all STUN users of the process share (the SIP engine and every
// line's RTP session): the transaction counter and which configured server
// is current. Created once by main and passed by reference.
class StunClientState {
 public:
  static constexpr uint32_t kFirstTransaction = 0x12345678;

  // The counter value for the next request (the first is 0x12345678).
  uint32_t NextTransaction() { return counter_.fetch_add(1); }

  // 0: "SIP"\"STUNServer1" is current, 1: "STUNServer2".
  int serverChoice() const { return serverChoice_.load(); }
  void FlipServerChoice() { serverChoice_.fetch_xor(1); }
  void ResetServerChoice() { serverChoice_.store(0); }

 private:
  std::atomic<uint32_t> counter_{kFirstTransaction};
  std::atomic<int> serverChoice_{0};
};

// The setting of the configured server `choice` (0 or 1).
const TextSetting& StunServerSetting(int choice);
// The current server's setting text (empty when not configured).
std::string CurrentStunServer(const Settings& settings, const StunClientState& state);

inline constexpr int kStunSuccess = 0;
inline constexpr int kStunStopped = 1;
inline constexpr int kStunFailed = 2;

struct StunResult {
  int result = kStunFailed;
  std::string address;  // dotted text of the mapped address
  uint16_t port = 0;
};

// One binding query to `server` ("host" or "host:port", port 3478 by
// default) from `socket`: up to three sends, each followed by 230 ms of
// waiting. Datagrams that are not the answer are read and dropped; only an
// answer from the server's own address and port is taken. An unresolvable
// server fails at once. Must run on the thread that receives on `socket`.
StunResult StunQuery(const StopContext& stop, StunClientState& state, std::string_view server,
                     platform::UdpSocket& socket);

// The filtering test: the CHANGE-REQUEST probe to `server`, up to four
// sends, each followed by up to 450 ms of waiting. Success when a matching
// response comes from an address other than the server's; one from the
// server's own address, or none, is a failure.
int StunFilteringProbe(const StopContext& stop, StunClientState& state, std::string_view server,
                       platform::UdpSocket& socket);

}  // namespace telvano
