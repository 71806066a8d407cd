#pragma once
// The account of one line as the settings describe it: subkey "Line%d"
// (1-based), or "DefaultLine" while its "UseDefault" (default 1) is set,
// in the user hive.

#include <string>

#include "foundation/settings.h"

namespace telvano::sip {

struct LineAccount {
  std::string displayName;  // "DisplayName"
  std::string user;         // "UserName"
  std::string domain;       // "Proxy": the SIP server and domain; empty for none
  std::string server;       // outbound server (host or host:port); empty for none
  std::string authId;       // digest user name
  std::string password;     // "ProxyPassword"
  bool operator==(const LineAccount&) const = default;
};

// Reads the account of line `lineIndex` (0-5). "UseOutboundServer": 0 the
// outbound server is "Proxy", 1 "OutboundServer", else none.
// "UseAuthentication": 0 the digest user is "UserName", 1 "AuthID", else
// empty.
LineAccount ReadLineAccount(const Settings& settings, int lineIndex);

}  // namespace telvano::sip
