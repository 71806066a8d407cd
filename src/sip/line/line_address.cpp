#include "sip/line/line_address.h"

#include "sip/message/sip_uri.h"

namespace telvano::sip {

namespace {

// The user part of a "target" value or URI text.
std::string UserOf(std::string_view text) {
  if (text.find('@') == std::string_view::npos && text.find(':') == std::string_view::npos) {
    return std::string(text);
  }
  return ParseUri(text).user;
}

}  // namespace

std::string CutLineText(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

bool CheckDialAddress(Logger& log, const std::string& address, const std::string& domain,
                      const char* lastLine) {
  const bool hasOpen = address.find('<') != std::string::npos;
  const bool hasClose = address.find('>') != std::string::npos;
  if (address.empty() || hasOpen != hasClose) {
    log.LogPair("Error sip address or phone number is invalid: ", address, kLogError);
    return false;
  }
  if (domain.empty() && address.find('@') == std::string::npos) {
    log.LogPair("No server specified in the address or phone number: ", address, kLogError);
    log.Log("You must either...", kLogError);
    log.Log("Put a server into the address or phone number, for example 1234@sip.example.com, or...", kLogError);
    log.Log(lastLine, kLogError);
    return false;
  }
  return true;
}

std::string NormaliseDialAddress(const std::string& address, const std::string& domain) {
  if (address.find('<') != std::string::npos) return address;
  std::string text;
  for (char c : address) {
    if (static_cast<unsigned char>(c) > 0x20) text.push_back(c);
  }
  const size_t at = text.find('@');
  const size_t colon = text.find(':');
  const bool hasScheme = at != std::string::npos ? (colon != std::string::npos && colon < at)
                                                  : colon != std::string::npos;
  // Appended piece by piece: GCC 12 at -O3 takes "<" + std::string(...)
  // for an overlapping copy (-Wrestrict).
  std::string normalised = "<";
  if (!hasScheme) normalised += "sip:";
  normalised += text;
  if (at == std::string::npos) normalised.append("@").append(domain);
  normalised += '>';
  return CutLineText(normalised);
}

std::string CalledUserOf(const SipMessage& invite) {
  std::string target(ParseUri(invite.requestUri).params.Get("target"));
  const NameAddress to = ParseNameAddress(Header(invite, "To", "t"));
  if (target.empty()) target = std::string(ParseUri(to.uri).params.Get("target"));
  if (target.empty()) target = to.uri;
  return CutLineText(UserOf(target));
}

}  // namespace telvano::sip
