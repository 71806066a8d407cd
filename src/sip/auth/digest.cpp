#include "sip/auth/digest.h"

#include <algorithm>

#include "foundation/text_case.h"
#include "platform/crypto/md5.h"

namespace telvano {

namespace {

constexpr size_t kMaxValue = 259;
constexpr size_t kMaxHeader = 259;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view ValueOf(std::string_view raw) {
  if (!raw.empty() && raw.front() == '"') {
    raw.remove_prefix(1);
    return raw.substr(0, raw.find_first_of("\"\r\n"));
  }
  return raw.substr(0, raw.find_first_of(" \t\"\r\n"));
}

}  // namespace

bool ParseDigestChallenge(std::string_view text, DigestChallenge* out) {
  *out = DigestChallenge{};
  size_t pos = 0;
  const size_t n = text.size();
  auto skipSpace = [&] {
    while (pos < n && IsSpace(text[pos])) ++pos;
  };
  skipSpace();
  const size_t schemeStart = pos;
  while (pos < n && !IsSpace(text[pos])) ++pos;
  if (!EqualsNoCase(text.substr(schemeStart, pos - schemeStart), "Digest")) return false;

  bool haveRealm = false, haveNonce = false, haveOpaque = false, haveAlgorithm = false, haveStale = false;
  while (pos < n) {
    skipSpace();
    if (pos >= n) break;
    const size_t nameStart = pos;
    while (pos < n && text[pos] != '=' && text[pos] != ',' && !IsSpace(text[pos])) ++pos;
    const std::string_view name = text.substr(nameStart, pos - nameStart);
    skipSpace();
    std::string_view value;
    if (pos < n && text[pos] == '=') {
      ++pos;
      while (pos < n && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
      const size_t rawStart = pos;
      while (pos < n && text[pos] != ',') ++pos;
      value = ValueOf(text.substr(rawStart, std::min(pos - rawStart, kMaxValue)));
    }
    if (pos < n && text[pos] == ',') ++pos;
    auto take = [&](std::string_view wanted, bool& seen, std::string& field) {
      if (seen || !EqualsNoCase(name, wanted)) return;
      seen = true;
      field = std::string(value);
    };
    take("realm", haveRealm, out->realm);
    take("nonce", haveNonce, out->nonce);
    take("opaque", haveOpaque, out->opaque);
    take("algorithm", haveAlgorithm, out->algorithm);
    if (!haveStale && EqualsNoCase(name, "stale")) {
      haveStale = true;
      out->stale = EqualsNoCase(value, "true");
    }
  }
  return true;
}

DigestAnswer ComputeDigest(std::string_view challenge, std::string_view method, std::string_view uri,
                           std::string_view authId, std::string_view password) {
  DigestAnswer answer;
  DigestChallenge c;
  if (!ParseDigestChallenge(challenge, &c)) return answer;
  const std::string ha1 = platform::Md5Hex(std::string(authId) + ":" + c.realm + ":" + std::string(password));
  const std::string ha2 = platform::Md5Hex(std::string(method) + ":" + std::string(uri));
  const std::string response = platform::Md5Hex(ha1 + ":" + c.nonce + ":" + ha2);
  std::string header = "Digest username=\"" + std::string(authId) + "\",realm=\"" + c.realm + "\",nonce=\"" +
                       c.nonce + "\",uri=\"" + std::string(uri) + "\",response=\"" + response + "\",opaque=\"" +
                       c.opaque + "\"";
  if (header.size() > kMaxHeader) header.resize(kMaxHeader);
  answer.header = std::move(header);
  answer.stale = c.stale;
  answer.ok = true;
  return answer;
}

}  // namespace telvano
