#include "sip/transfer/refer_text.h"

#include "sip/dialog/dialog.h"
#include "sip/message/sip_format.h"
#include "sip/message/sip_uri.h"

namespace telvano::sip {

ReferTarget ParseReferTo(std::string_view value) {
  ReferTarget out;
  if (value.find_first_not_of(" \t") == std::string_view::npos) return out;
  NameAddress address = ParseNameAddress(value);
  SipUri uri = ParseUri(address.uri);
  if (uri.host.empty()) return out;
  // A target that could not stand as a Request-URI (blanks, controls,
  // brackets or quotes left by a broken value) is refused, not called.
  const std::string formatted = FormatUri(uri);
  for (char c : formatted) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == '"') return out;
  }
  out.target = Cut(Format("<%s>", formatted));
  out.replaces = Cut(uri.headers.Get("Replaces"));
  return out;
}

std::optional<int> SipfragStatus(std::string_view body) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 0;
  while (i < body.size() && isSpace(body[i])) ++i;
  while (i < body.size() && !isSpace(body[i])) ++i;
  while (i < body.size() && isSpace(body[i])) ++i;
  size_t begin = i;
  while (i < body.size() && !isSpace(body[i])) ++i;
  std::string_view token = body.substr(begin, i - begin);
  if (token.size() != 3) return std::nullopt;
  int status = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  return status;
}

std::string EscapedReplacesOf(const Dialog& dialog) {
  const std::string remoteTag(ParseNameAddress(dialog.remoteTo).params.Get("tag"));
  return Escape(Format("%s;to-tag=%s;from-tag=%s", dialog.callId, remoteTag, dialog.localTag));
}

std::string ReferToReplacing(const Dialog& dialog) {
  const SipUri uri = ParseUri(ParseNameAddress(dialog.remoteTo).uri);
  return Cut(Format("<%s?Replaces=%s>", FormatUri(uri), EscapedReplacesOf(dialog)));
}

}  // namespace telvano::sip
