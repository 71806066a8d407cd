#pragma once
// The negotiation's settings as stored ("SIP"\"Quality", "SIP"\"Active"),
// read by the engine and the Lines at the moment they describe a session.

#include "foundation/settings.h"
#include "sip/sdp/session_description.h"

namespace telvano {

SdpSettings ReadSdpSettings(const Settings& settings);

}  // namespace telvano
