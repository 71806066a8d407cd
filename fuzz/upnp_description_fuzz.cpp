// Device descriptions and SSDP answers from the LAN: the location split
// and the control URL search stay inside the input and within the limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/upnp_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto location = telvano::SsdpLocation(text)) {
    if (location->size() > telvano::kUpnpTextLimit) std::abort();
    if (auto split = telvano::SplitLocation(*location)) {
      if (split->host.empty() || split->path.empty() || split->path[0] != '/') std::abort();
      telvano::BuildDescriptionRequest(*split);
    }
  }
  for (std::string_view service : {telvano::kWanIpService, telvano::kWanPppService}) {
    auto url = telvano::FindControlUrl(text, service);
    if (url && (url->size() > telvano::kUpnpTextLimit || url->find('<') != std::string::npos)) std::abort();
  }
  return 0;
}
