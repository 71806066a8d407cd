#include "sip/auth/challenge.h"

#include <string>

#include "foundation/logger.h"
#include "sip/auth/digest.h"

namespace telvano::sip {

bool AnswerChallenge(const SipMessage& response, OutgoingRequest& request, const DialogCredentials& account,
                     Logger& log) {
  if (account.password.empty()) {
    log.Log("Password is being requested when none is available!", kLogError);
    return false;
  }
  const bool forServer = response.statusCode == 401;
  const std::string_view challenge =
      HeaderFull(response, forServer ? "WWW-Authenticate" : "Proxy-Authenticate");
  const DigestAnswer answer =
      ComputeDigest(challenge, request.method, request.requestUri, account.authId, account.password);
  if (answer.header != request.credentials || answer.stale) {
    request.credentials = answer.header;
    request.credentialsForServer = forServer;
    return true;
  }
  log.Log("Authorization failed for server", kLogError);
  log.LogPair("Error message was: ", response.reason, kLogError, LogOrigin::kOutside);
  log.Log("Check username or password for the proxy server.", kLogError);
  log.Log("Perhaps calls to this number are not allowed by this server.", kLogError);
  return false;
}

}  // namespace telvano::sip
