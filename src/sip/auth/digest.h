#pragma once
// HTTP Digest authentication (RFC 2617 without quality of protection, the
// RFC 2069 form) for REGISTER, INVITE and BYE challenges.

#include <string>
#include <string_view>

namespace telvano {

// The parameters of a "Digest ..." challenge that the answer uses. Values
// are those of the first parameter of each name; absent ones are empty.
struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string algorithm;
  bool stale = false;  // stale=true (any case, quoted or not)
};

// Parses a WWW-Authenticate / Proxy-Authenticate value. False when it is
// not a Digest challenge. Parameter reading: a name runs to '=', ',' or
// white space; its raw value runs to the next ',' (so a quoted value that
// contains a comma is cut there and the rest read as a further parameter)
// and is cut at 259 characters; a quoted value is the text up to the next
// '"', an unquoted one the text up to white space or '"'. Values never
// contain CR or LF.
bool ParseDigestChallenge(std::string_view challenge, DigestChallenge* out);

struct DigestAnswer {
  std::string header;  // the Authorization / Proxy-Authorization value
  bool stale = false;
  bool ok = false;     // false: not a Digest challenge, header empty
};

// response = MD5(MD5(authId:realm:password):nonce:MD5(method:uri)); the
// header value is cut at 259 characters (opaque written even when empty).
DigestAnswer ComputeDigest(std::string_view challenge, std::string_view method, std::string_view uri,
                           std::string_view authId, std::string_view password);

}  // namespace telvano
