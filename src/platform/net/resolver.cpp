#include "platform/net/resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace telvano::platform {

namespace {

constexpr int kAnswerBufferSize = 8192;

bool ParseDotted(const std::string& text, Ipv4Address* out) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  std::memcpy(out->octets.data(), &a.s_addr, 4);
  return true;
}

// Sends one query of `type` for `name` to the override server; the answer
// message, or nothing when the query failed.
std::optional<std::vector<uint8_t>> Query(const std::string& name, int type, const std::optional<SocketAddress>& server) {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return std::nullopt;
  if (server) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server->port);
    std::memcpy(&sa.sin_addr.s_addr, server->address.octets.data(), 4);
    state.nscount = 1;
    state.nsaddr_list[0] = sa;
  }
  std::vector<uint8_t> answer(kAnswerBufferSize);
  int len = res_nquery(&state, name.c_str(), ns_c_in, type, answer.data(), static_cast<int>(answer.size()));
  res_nclose(&state);
  if (len <= 0) return std::nullopt;
  answer.resize(std::min<size_t>(static_cast<size_t>(len), answer.size()));
  return answer;
}

template <typename Visit>
void ForEachAnswer(std::span<const uint8_t> message, int type, Visit visit) {
  if (message.empty() || message.size() > 65535) return;
  ns_msg msg;
  if (ns_initparse(message.data(), static_cast<int>(message.size()), &msg) != 0) return;
  int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) return;
    if (ns_rr_type(rr) != type || ns_rr_class(rr) != ns_c_in) continue;
    visit(msg, rr);
  }
}

}  // namespace

std::optional<SocketAddress> DnsServerOverride() {
  const char* value = std::getenv("TELVANO_DNS");
  if (!value || !*value) return std::nullopt;
  std::string text = value;
  SocketAddress server;
  server.port = 53;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    int p = std::atoi(port.c_str());
    if (p <= 0 || p > 65535) return std::nullopt;
    server.port = static_cast<uint16_t>(p);
    text.resize(colon);
  }
  if (!ParseDotted(text, &server.address)) return std::nullopt;
  return server;
}

std::vector<Ipv4Address> LookupHost(const std::string& name) {
  if (name.empty()) return {};
  if (auto server = DnsServerOverride()) {
    auto answer = Query(name, ns_t_a, server);
    if (!answer) return {};
    return ParseAddressAnswer(*answer);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return {};
  std::vector<Ipv4Address> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    Ipv4Address a;
    std::memcpy(a.octets.data(), &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr, 4);
    out.push_back(a);
  }
  freeaddrinfo(list);
  return out;
}

std::optional<std::vector<SrvRecord>> QuerySrv(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto answer = Query(name, ns_t_srv, DnsServerOverride());
  if (!answer) return std::nullopt;
  return ParseSrvAnswer(*answer);
}

std::vector<SrvRecord> ParseSrvAnswer(std::span<const uint8_t> message) {
  std::vector<SrvRecord> out;
  ForEachAnswer(message, ns_t_srv, [&](const ns_msg& msg, const ns_rr& rr) {
    const uint8_t* data = ns_rr_rdata(rr);
    int len = ns_rr_rdlen(rr);
    if (len < 7) return;
    SrvRecord record;
    record.priority = static_cast<uint16_t>(data[0] << 8 | data[1]);
    record.weight = static_cast<uint16_t>(data[2] << 8 | data[3]);
    record.port = static_cast<uint16_t>(data[4] << 8 | data[5]);
    char target[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), data + 6, target, sizeof target) < 0) return;
    record.target = target;
    out.push_back(std::move(record));
  });
  return out;
}

std::vector<Ipv4Address> ParseAddressAnswer(std::span<const uint8_t> message) {
  std::vector<Ipv4Address> out;
  ForEachAnswer(message, ns_t_a, [&](const ns_msg&, const ns_rr& rr) {
    if (ns_rr_rdlen(rr) != 4) return;
    Ipv4Address a;
    std::memcpy(a.octets.data(), ns_rr_rdata(rr), 4);
    out.push_back(a);
  });
  return out;
}

std::vector<Ipv4Address> InterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::vector<Ipv4Address> others, loopback;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !(ifa->ifa_flags & IFF_UP)) continue;
    Ipv4Address a;
    std::memcpy(a.octets.data(), &reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr, 4);
    ((ifa->ifa_flags & IFF_LOOPBACK) ? loopback : others).push_back(a);
  }
  freeifaddrs(list);
  return others.empty() ? loopback : others;
}

bool InternetConnectionUp() {
  std::ifstream routes("/proc/net/route");
  if (!routes) return true;
  bool interfaceUp = false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
      unsigned flags = ifa->ifa_flags;
      if (ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET && (flags & IFF_UP) && (flags & IFF_RUNNING) &&
          !(flags & IFF_LOOPBACK))
        interfaceUp = true;
    }
    freeifaddrs(list);
  }
  if (!interfaceUp) return false;
  std::string line;
  std::getline(routes, line);  // column titles
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway;
    unsigned flags = 0;
    if (!(fields >> iface >> destination >> gateway >> std::hex >> flags)) continue;
    if (destination == "00000000" && (flags & 0x1 /* RTF_UP */)) return true;
  }
  return false;
}

}  // namespace telvano::platform
