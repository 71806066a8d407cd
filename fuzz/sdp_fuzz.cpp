// Arbitrary bodies as a peer's offer and answer. The first byte picks the
// quality and the local addresses so that the same-NAT and private-address
// paths are reached too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sip/sdp/session_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  telvano::SdpSettings settings;
  settings.quality = (mode & 1) ? 10 : 90;
  settings.active = (mode & 2) != 0;
  settings.isPrivateAddress = [](const std::string& a) { return a.rfind("192.168.", 0) == 0; };
  telvano::LocalMediaAddress local;
  if (mode & 4) {
    local = {"192.168.1.10", 8000, "203.0.113.5", 40000};
  } else {
    local = {"198.51.100.7", 8000, "198.51.100.7", 8000};
  }

  telvano::RemoteDescription r = telvano::ReadRemoteDescription(body);
  if (r.connectionAddress.size() > 259 || r.localAddress.size() > 259 || r.domain.size() > 259) {
    __builtin_trap();
  }

  telvano::MediaDescription d;
  telvano::OfferResult offer = telvano::AcceptOffer(d, local, body, settings);
  // The check made before ringing agrees with the answer itself.
  if (!body.empty() && telvano::HasCommonCodec(body) != offer.ok) __builtin_trap();
  if (offer.ok && !body.empty()) {
    if (d.payload == telvano::kNoPayloadType || offer.answer.empty()) __builtin_trap();
    // Our own answer goes through the reader too. (It need not be accepted:
    // a peer may map G726-32 to a number that the default telephone-event
    // type also has.)
    telvano::MediaDescription mine;
    telvano::AcceptAnswer(mine, local, offer.answer, settings);
  }
  telvano::AcceptAnswer(d, local, body, settings);
  return 0;
}
