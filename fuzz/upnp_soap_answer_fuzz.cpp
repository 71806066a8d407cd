// SOAP answers from the gateway: the element readers stay inside the input,
// and an external address is only ever a dotted IPv4 address.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/address.h"
#include "net/upnp_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  telvano::ConnectionUnconfigured(text);
  telvano::NatDisabled(text);
  telvano::IsSoapFault(text);
  auto element = telvano::ElementText(text, "NewExternalIPAddress");
  if (element && element->size() > telvano::kUpnpTextLimit) std::abort();
  if (auto address = telvano::ExternalAddress(text); address && !telvano::IsDottedAddress(*address)) std::abort();
  return 0;
}
