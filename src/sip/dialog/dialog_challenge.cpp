#include "foundation/activity_log.h"
#include "sip/auth/digest.h"
#include "sip/dialog/dialog.h"

namespace telvano::sip {

bool AnswerDialogChallenge(Dialog& dialog, const SipMessage& response, OutgoingRequest& request) {
  ActivityLog& log = dialog.transport().log();
  if (dialog.password.empty()) {
    log.Log("Password is being requested when none is available!", kLogError);
    return false;
  }
  bool forServer = response.statusCode == 401;
  std::string_view challenge = HeaderFull(response, forServer ? "WWW-Authenticate" : "Proxy-Authenticate");
  DigestAnswer answer = ComputeDigest(challenge, request.method, request.requestUri, dialog.authId, dialog.password);
  if (answer.header != request.credentials || answer.stale) {
    request.credentials = answer.header;
    request.credentialsForServer = forServer;
    return true;
  }
  log.Log("Authorization failed for server", kLogError);
  log.LogPair("Error message was: ", response.reason, kLogError);
  log.Log("Check username or password for the proxy server.", kLogError);
  log.Log("Perhaps calls to this number are not allowed by this server.", kLogError);
  return false;
}

}  // namespace telvano::sip
