#include "net/stun.h"

#include <algorithm>
#include <vector>

#include "foundation/settings_keys.h"

namespace telvano {

namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingResponse = 0x0101;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kChangeRequest = 0x0003;
constexpr uint32_t kChangeIp = 4;
constexpr size_t kHeaderSize = 20;
constexpr size_t kReceiveBufferSize = 2048;
constexpr int kQuerySends = 3;
constexpr int64_t kQueryWaitMs = 230;
constexpr int kProbeSends = 4;
constexpr int64_t kProbeWaitMs = 450;
constexpr int64_t kWaitSliceMs = 200;

uint16_t Read16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

void WriteHeader(std::span<uint8_t> out, uint16_t length, uint32_t counter) {
  std::fill(out.begin(), out.end(), 0);
  out[0] = kBindingRequest >> 8;
  out[1] = kBindingRequest & 0xff;
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(counter >> (8 * i));
}

// Sends `request` up to `sends` times, waiting `waitMs` after each, and
// hands every datagram that arrives to `accept` until it returns true.
template <typename Accept>
int Exchange(const StopContext& stop, platform::UdpSocket& socket, const SocketAddress& server,
             std::span<const uint8_t> request, int sends, int64_t waitMs, Accept accept) {
  std::vector<Event*> events;
  if (stop.stop) events.push_back(stop.stop);
  const int socketIndex = static_cast<int>(events.size());
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  for (int attempt = 0; attempt < sends; ++attempt) {
    socket.SendTo(server, request);
    const int64_t deadline = stop.clock.NowMs() + waitMs;
    for (;;) {
      const int64_t remaining = deadline - stop.clock.NowMs();
      if (remaining <= 0) break;
      int woke = WaitAny(stop.clock, std::span<Event* const>(events), std::min(remaining, kWaitSliceMs), socket.fd());
      if (woke == kWaitTimeout) continue;
      if (woke != socketIndex) return kStunStopped;
      SocketAddress from;
      for (int n; (n = socket.ReceiveFrom(buffer, &from)) >= 0;) {
        if (accept(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), from)) return kStunSuccess;
      }
    }
  }
  return kStunFailed;
}

}  // namespace

std::array<uint8_t, kStunRequestSize> BuildBindingRequest(uint32_t counter) {
  std::array<uint8_t, kStunRequestSize> out;
  WriteHeader(out, 0, counter);
  return out;
}

std::array<uint8_t, kStunProbeSize> BuildFilteringProbe(uint32_t counter) {
  std::array<uint8_t, kStunProbeSize> out;
  WriteHeader(out, 8, counter);
  out[20] = kChangeRequest >> 8;
  out[21] = kChangeRequest & 0xff;
  out[23] = 4;
  out[27] = kChangeIp;
  return out;
}

bool IsBindingResponseFor(std::span<const uint8_t> datagram, uint32_t counter) {
  if (datagram.size() < kHeaderSize || Read16(datagram, 0) != kBindingResponse) return false;
  for (int i = 0; i < 4; ++i) {
    if (datagram[8 + i] != static_cast<uint8_t>(counter >> (8 * i))) return false;
  }
  return true;
}

std::optional<MappedAddress> ParseBindingResponse(std::span<const uint8_t> datagram, uint32_t counter) {
  if (!IsBindingResponseFor(datagram, counter)) return std::nullopt;
  const size_t end = kHeaderSize + std::min<size_t>(Read16(datagram, 2), datagram.size() - kHeaderSize);
  size_t at = kHeaderSize;
  while (end - at >= 4) {
    const uint16_t type = Read16(datagram, at);
    const size_t length = std::min<size_t>(Read16(datagram, at + 2), end - at - 4);
    const size_t value = at + 4;
    if (type == kMappedAddress) {
      if (length < 8 || datagram[value + 1] != 1) return std::nullopt;
      MappedAddress mapped;
      mapped.port = Read16(datagram, value + 2);
      std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(value + 4), 4, mapped.address.octets.begin());
      return mapped;
    }
    at = value + length;
  }
  return std::nullopt;
}

const TextSetting& StunServerSetting(int choice) {
  return choice == 0 ? setting::kStunServer1 : setting::kStunServer2;
}

std::string CurrentStunServer(const Settings& settings, const StunClientState& state) {
  return settings.Read(StunServerSetting(state.serverChoice()));
}

StunResult StunQuery(const StopContext& stop, StunClientState& state, std::string_view server,
                     platform::UdpSocket& socket) {
  StunResult out;
  const SocketAddress destination = ResolveHostPort(server, kDefaultStunPort);
  if (!destination.IsValid()) return out;
  const uint32_t counter = state.NextTransaction();
  const auto request = BuildBindingRequest(counter);
  out.result = Exchange(stop, socket, destination, request, kQuerySends, kQueryWaitMs,
                        [&](std::span<const uint8_t> datagram, const SocketAddress& from) {
                          if (from != destination) return false;
                          auto mapped = ParseBindingResponse(datagram, counter);
                          if (!mapped) return false;
                          out.address = mapped->address.ToString();
                          out.port = mapped->port;
                          return true;
                        });
  return out;
}

int StunFilteringProbe(const StopContext& stop, StunClientState& state, std::string_view server,
                       platform::UdpSocket& socket) {
  const SocketAddress destination = ResolveHostPort(server, kDefaultStunPort);
  if (!destination.IsValid()) return kStunFailed;
  const uint32_t counter = state.NextTransaction();
  const auto probe = BuildFilteringProbe(counter);
  bool ownAddressAnswered = false;
  int result = Exchange(stop, socket, destination, probe, kProbeSends, kProbeWaitMs,
                        [&](std::span<const uint8_t> datagram, const SocketAddress& from) {
                          if (!IsBindingResponseFor(datagram, counter)) return false;
                          if (from.address != destination.address) return true;
                          ownAddressAnswered = true;
                          return true;  // the server's own answer settles it: filtered
                        });
  if (result == kStunSuccess && ownAddressAnswered) return kStunFailed;
  return result;
}

}  // namespace telvano
