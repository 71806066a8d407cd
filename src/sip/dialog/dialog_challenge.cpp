#include "sip/auth/challenge.h"
#include "sip/dialog/dialog.h"

namespace telvano::sip {

bool AnswerDialogChallenge(Dialog& dialog, const SipMessage& response, OutgoingRequest& request) {
  return AnswerChallenge(response, request, DialogCredentials{dialog.authId, dialog.password},
                         dialog.transport().log());
}

}  // namespace telvano::sip
