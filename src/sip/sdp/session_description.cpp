#include "sip/sdp/session_description.h"

#include <cstdio>

#include "foundation/text_case.h"

namespace telvano {
namespace {

constexpr size_t kMaxText = 259;

std::string Cut(std::string_view s) { return std::string(s.substr(0, kMaxText)); }

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(s[n - 1])) --n;
  return s.substr(0, n);
}

// Splits off the next space-separated token of `s`.
std::string_view NextToken(std::string_view& s) {
  s = TrimLeft(s);
  size_t n = 0;
  while (n < s.size() && !IsSpace(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s = s.substr(n);
  return token;
}

// Leading decimal digits of `s` as a number capped just above `limit`;
// -1 when `s` does not start with a digit.
long LeadingNumber(std::string_view s, long limit, size_t* used = nullptr) {
  size_t i = 0;
  long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (v <= limit) v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (used) *used = i;
  return i == 0 ? -1 : v;
}

// A port number: its leading digits, 0 when there are none or they exceed
// 65535.
uint16_t ParsePort(std::string_view s) {
  long v = LeadingNumber(s, 65535);
  return (v < 0 || v > 65535) ? 0 : static_cast<uint16_t>(v);
}

void ReadAttribute(std::string_view line, RemoteDescription& r) {
  size_t n = 0;
  while (n < line.size() && line[n] != ' ' && line[n] != ':') ++n;
  std::string_view name = line.substr(0, n);
  size_t v = n;
  while (v < line.size() && (line[v] == ' ' || line[v] == ':')) ++v;
  std::string_view value = line.substr(v);

  if (name == "local" || name == "local_addr") {
    std::string_view rest = value;
    r.localAddress = Cut(NextToken(rest));
    r.localPort = ParsePort(TrimLeft(rest));
  } else if (name == "domain" || name == "local_domain") {
    r.domain = Cut(TrimRight(value));
  } else if (name == "direction") {
    if (EqualsNoCase(TrimRight(value), "active")) r.active = true;
  } else if (name == "sendonly") {
    r.sendOnly = true;
  } else if (name == "rtpmap") {
    size_t used = 0;
    long pt = LeadingNumber(value, 255, &used);
    if (pt < 0 || pt >= 128) return;
    std::string_view rest = TrimLeft(value.substr(used));
    size_t e = 0;
    while (e < rest.size() && rest[e] != '/' && !IsSpace(rest[e])) ++e;
    r.rtpmap.push_back({Cut(rest.substr(0, e)), static_cast<uint8_t>(pt)});
  }
}

void ReadLine(std::string_view line, RemoteDescription& r) {
  size_t n = 0;
  while (n < line.size() && line[n] != '=' && line[n] != ' ') ++n;
  std::string_view name = line.substr(0, n);
  size_t v = n;
  while (v < line.size() && (line[v] == ' ' || line[v] == '=')) ++v;
  std::string_view value = line.substr(v);

  if (name == "a") {
    ReadAttribute(value, r);
  } else if (name == "c") {
    std::string_view rest = value;
    NextToken(rest);
    NextToken(rest);
    r.connectionAddress = Cut(NextToken(rest));
  } else if (name == "m") {
    std::string_view rest = value;
    if (NextToken(rest) != "audio") return;
    r.mediaPort = ParsePort(NextToken(rest));
    NextToken(rest);  // transport
    r.payloadList = std::string(TrimRight(TrimLeft(rest)));
  }
}

// The payload type mapped to `encoding` by the peer's rtpmap lines (first
// match), or `def`.
uint8_t LookUp(const RemoteDescription& r, std::string_view encoding, uint8_t def) {
  for (const auto& m : r.rtpmap) {
    if (EqualsNoCase(m.encoding, encoding)) return m.payloadType;
  }
  return def;
}

std::string Format(const char* fmt, int a) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, a, a, a);
  return buf;
}

struct Negotiation {
  bool ok = false;
  std::string payloadText;
  DescriptionSwitches switches;
};

// Selects the codec from a peer's description into `d` (already prepared)
// and composes the payload text of the answer.
Negotiation Negotiate(MediaDescription& d, const RemoteDescription& r, const SdpSettings& settings) {
  Negotiation out;
  d.remoteAddress = r.connectionAddress;
  d.remotePort = r.mediaPort;
  d.peerActive = r.active;
  d.peerSendOnly = r.sendOnly;
  d.cnPayload = LookUp(r, "CN", 13);
  d.eventPayload = LookUp(r, "telephone-event", 101);
  d.g726Payload = LookUp(r, "G726-32", kDefaultG726Payload);

  DescriptionSwitches& sw = out.switches;
  sw.noActive = false;
  sw.noLocal = true;
  sw.usePrivate = false;

  // Same NAT: the peer's public address is ours, so its private address is
  // reachable directly.
  if (!r.localAddress.empty()) {
    const std::string& peerPublic = r.domain.empty() ? r.connectionAddress : r.domain;
    if (peerPublic == d.publicAddress) {
      d.remoteAddress = r.localAddress;
      d.remotePort = r.localPort;
      sw.noActive = true;
      sw.noLocal = false;
    }
  }
  if (d.remoteAddress == d.publicAddress) {
    d.peerActive = true;
    sw.noLocal = false;
    sw.usePrivate = true;
  } else if (!d.remoteAddress.empty() && settings.isPrivateAddress &&
             settings.isPrivateAddress(d.remoteAddress)) {
    sw.noLocal = false;
    sw.usePrivate = true;
  }

  bool preferGsm = settings.quality < 50;
  bool preferG726 = preferGsm;
  bool pcmu = false, pcma = false, gsm = false, g726 = false, cn = false, event = false;
  std::string_view list = r.payloadList;
  while (true) {
    std::string_view token = NextToken(list);
    if (token.empty()) break;
    size_t used = 0;
    long pt = LeadingNumber(token, 255, &used);
    if (pt < 0 || used != token.size() || pt >= 128) continue;
    bool g711Before = pcmu || pcma;
    if (pt == 0) {
      pcmu = true;
    } else if (pt == 8) {
      pcma = true;
    } else if (pt == 3) {
      gsm = true;
      if (!g711Before) preferGsm = true;
    } else if (pt == 13 || pt == d.cnPayload) {
      cn = true;
    } else if (pt == d.eventPayload) {
      event = true;
    } else if (pt == 2) {
      g726 = true;
    } else if (pt == d.g726Payload) {
      g726 = true;
      if (!g711Before) preferG726 = true;
    }
  }

  std::string numbers, maps;
  auto voice = [&](uint8_t pt, const char* number, const char* map) {
    if (d.payload == kNoPayloadType) d.payload = pt;
    numbers += Format(number, pt);
    maps += Format(map, pt);
  };
  if (gsm && preferGsm) voice(3, " %d", "a=rtpmap:%d GSM/8000\r\n");
  if (g726 && preferG726) voice(d.g726Payload, " %d", "a=rtpmap:%d G726-32/8000\r\n");
  if (pcmu) voice(0, " %d", "a=rtpmap:%d PCMU/8000\r\n");
  if (pcma) voice(8, " %d", "a=rtpmap:%d PCMA/8000\r\n");
  if (g726 && !preferG726) voice(d.g726Payload, " %d", "a=rtpmap:%d G726-32/8000\r\n");
  if (gsm && !preferGsm) voice(3, " %d", "a=rtpmap:%d GSM/8000\r\n");
  if (cn) {
    numbers += Format(" %d", d.cnPayload);
    maps += Format("a=rtpmap:%d CN/8000\r\n", d.cnPayload);
  } else {
    d.cnPayload = kNoPayloadType;
  }
  if (event) {
    numbers += Format(" %d", d.eventPayload);
    maps += Format("a=rtpmap:%d telephone-event/8000\r\na=fmtp:%d 0-16\r\n", d.eventPayload);
  } else {
    d.eventPayload = kNoPayloadType;
  }

  // Comfort noise or telephone events alone carry no voice: that is no
  // common codec either.
  if (d.payload == kNoPayloadType) return out;
  out.ok = true;
  out.payloadText = Cut(numbers) + "\r\n" + Cut(maps);
  return out;
}

const char kOfferLowBandwidth[] =
    " 3 96 0 8 13 101\r\n"
    "a=rtpmap:3 GSM/8000\r\na=rtpmap:96 G726-32/8000\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\na=rtpmap:13 CN/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n";
const char kOfferHighQuality[] =
    " 0 8 96 3 13 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:96 G726-32/8000\r\n"
    "a=rtpmap:3 GSM/8000\r\na=rtpmap:13 CN/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n";

}  // namespace

RemoteDescription ReadRemoteDescription(std::string_view text) {
  RemoteDescription r;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > pos) ReadLine(text.substr(pos, end - pos), r);
    pos = end + 1;
  }
  return r;
}

void PrepareDescription(MediaDescription& d, const LocalMediaAddress& local) {
  ++d.version;
  d.publicAddress = Cut(local.publicAddress);
  d.publicPort = local.publicPort;
  d.privateAddress = Cut(local.privateAddress);
  d.privatePort = local.privatePort;
  d.remoteAddress.clear();
  d.remotePort = 0;
  d.peerActive = false;
  d.peerSendOnly = false;
  d.payload = kNoPayloadType;
  d.cnPayload = kNoPayloadType;
  d.eventPayload = kNoPayloadType;
  d.g726Payload = kNoPayloadType;
}

std::string BuildDescription(MediaDescription& d, std::string_view payloadText,
                             const DescriptionSwitches& sw, const SdpSettings& settings) {
  ++d.version;
  const std::string& address = sw.usePrivate ? d.privateAddress : d.publicAddress;
  int port = sw.usePrivate ? d.privatePort : d.publicPort;
  std::string s;
  s.reserve(400 + payloadText.size());
  s += "v=0\r\no=- ";
  s += std::to_string(static_cast<int32_t>(d.sessionId));
  s += ' ';
  s += std::to_string(static_cast<int32_t>(d.version));
  s += " IN IP4 ";
  s += d.publicAddress;
  s += "\r\ns=Telvano\r\nc=IN IP4 ";
  s += address;
  s += "\r\nt=0 0\r\nm=audio ";
  s += std::to_string(port);
  s += " RTP/AVP";
  s += payloadText;
  s += sw.hold ? "a=sendonly\r\n" : "a=sendrecv\r\n";
  if (settings.active && !sw.noActive) s += "a=direction:active\r\n";
  if (d.publicAddress != d.privateAddress && !sw.noLocal) {
    s += "a=local:" + d.privateAddress + " " + std::to_string(d.privatePort) + "\r\n";
    s += "a=domain:" + d.publicAddress + "\r\n";
  }
  return s;
}

std::string MakeOffer(MediaDescription& d, const LocalMediaAddress& local, bool hold,
                      const SdpSettings& settings) {
  PrepareDescription(d, local);
  DescriptionSwitches sw;
  sw.hold = hold;
  return BuildDescription(d, settings.quality < 50 ? kOfferLowBandwidth : kOfferHighQuality, sw,
                          settings);
}

std::string MakeOptionsOffer(SessionIdCounter& counter, const SdpSettings& settings) {
  MediaDescription d = NewMediaDescription(counter);
  return MakeOffer(d, LocalMediaAddress{}, false, settings);
}

OfferResult AcceptOffer(MediaDescription& d, const LocalMediaAddress& local,
                        std::string_view offer, const SdpSettings& settings) {
  OfferResult result;
  if (offer.empty()) {
    result.ok = true;
    return result;
  }
  MediaDescription work = d;
  PrepareDescription(work, local);
  Negotiation n = Negotiate(work, ReadRemoteDescription(offer), settings);
  if (!n.ok) return result;
  result.answer = BuildDescription(work, n.payloadText, n.switches, settings);
  result.ok = true;
  d = std::move(work);
  return result;
}

bool HasCommonCodec(std::string_view description) {
  MediaDescription scratch;
  PrepareDescription(scratch, LocalMediaAddress{});
  return Negotiate(scratch, ReadRemoteDescription(description), SdpSettings{}).ok;
}

bool AcceptAnswer(MediaDescription& d, const LocalMediaAddress& local, std::string_view answer,
                  const SdpSettings& settings) {
  if (answer.empty()) return true;
  // Exactly the offer path, with the answer it builds dropped.
  return AcceptOffer(d, local, answer, settings).ok;
}

}  // namespace telvano
