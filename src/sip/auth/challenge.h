#pragma once
// Answering a 401/407 challenge to a request sent inside a dialog (INVITE,
// re-INVITE, BYE): the request gets fresh digest credentials and is resent by
// the caller with a new branch and CSeq.

#include <string_view>

#include "sip/message/sip_builder.h"
#include "sip/message/sip_message.h"

namespace telvano {
class Logger;
}

namespace telvano::sip {

// The account a dialog authenticates with.
struct DialogCredentials {
  std::string_view authId;
  std::string_view password;
};

// `response` is the 401 or 407 to `request`. True when new credentials were
// stored in request.credentials / request.credentialsForServer (they differ
// from those the request carried, or the challenge is stale): the caller
// rebuilds and resends. False: give up and treat the response as final —
// either no password is known, or the server rejected the very credentials it
// was given; the reason is in the activity log. The password itself is never
// logged.
bool AnswerChallenge(const SipMessage& response, OutgoingRequest& request, const DialogCredentials& account,
                     Logger& log);

}  // namespace telvano::sip
