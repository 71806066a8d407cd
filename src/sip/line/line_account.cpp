#include "sip/line/line_account.h"

#include "foundation/settings_store.h"

namespace telvano::sip {

LineAccount ReadLineAccount(const SettingsStore& settings, int lineIndex) {
  const std::string key = settings.AccountSubkey(lineIndex);
  LineAccount a;
  a.displayName = settings.ReadUserText(key, "DisplayName", "");
  a.user = settings.ReadUserText(key, "UserName", "");
  a.domain = settings.ReadUserText(key, "Proxy", kDefaultProxy);
  a.password = settings.ReadUserText(key, "ProxyPassword", "");
  switch (settings.ReadUserInt(key, "UseOutboundServer", 0)) {
    case 0:
      a.server = a.domain;
      break;
    case 1:
      a.server = settings.ReadUserText(key, "OutboundServer", "");
      break;
    default:
      break;
  }
  switch (settings.ReadUserInt(key, "UseAuthentication", 0)) {
    case 0:
      a.authId = a.user;
      break;
    case 1:
      a.authId = settings.ReadUserText(key, "AuthID", "");
      break;
    default:
      break;
  }
  return a;
}

}  // namespace telvano::sip
