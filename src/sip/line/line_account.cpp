#include "sip/line/line_account.h"

#include "foundation/settings_keys.h"

namespace telvano::sip {

LineAccount ReadLineAccount(const Settings& settings, int lineIndex) {
  const std::string key = settings.AccountSubkey(lineIndex);
  LineAccount a;
  a.displayName = settings.Read(setting::kDisplayName.In(key));
  a.user = settings.Read(setting::kUserName.In(key));
  a.domain = settings.Read(setting::kProxy.In(key));
  a.password = settings.Read(setting::kProxyPassword.In(key));
  switch (settings.Read(setting::kUseOutboundServer.In(key))) {
    case 0:
      a.server = a.domain;
      break;
    case 1:
      a.server = settings.Read(setting::kOutboundServer.In(key));
      break;
    default:
      break;
  }
  switch (settings.Read(setting::kUseAuthentication.In(key))) {
    case 0:
      a.authId = a.user;
      break;
    case 1:
      a.authId = settings.Read(setting::kAuthId.In(key));
      break;
    default:
      break;
  }
  return a;
}

}  // namespace telvano::sip
