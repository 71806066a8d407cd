#include "sip/sdp/sdp_settings.h"

#include "foundation/settings_keys.h"

namespace telvano {

SdpSettings ReadSdpSettings(const Settings& settings) {
  SdpSettings s;
  s.quality = settings.Read(setting::kQuality);
  s.active = settings.Read(setting::kActive) != 0;
  return s;
}

}  // namespace telvano
