// WWW-Authenticate / Proxy-Authenticate values from servers: the parser is
// bounded, and the answer never exceeds its limit or carries a line break
// into the request it is written into.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sip/auth/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  telvano::DigestChallenge challenge;
  bool digest = telvano::ParseDigestChallenge(text, &challenge);
  for (const std::string* v : {&challenge.realm, &challenge.nonce, &challenge.opaque}) {
    if (v->size() > 259 || v->find_first_of("\r\n\"") != std::string::npos) std::abort();
  }
  auto answer = telvano::ComputeDigest(text, "REGISTER", "sip:example.test", "alice", "secret");
  if (answer.ok != digest || answer.header.size() > 259) std::abort();
  if (answer.header.find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}
