#pragma once
// The address rules of a Line: which dialled texts can be called, how a
// dialled text becomes a name-address, and the called number of an
// incoming INVITE.

#include <string>

#include "foundation/logger.h"
#include "sip/message/sip_message.h"

namespace telvano::sip {

// Address checks shared by Dial and Transfer. The messages go to `log`
// (`lastLine` ends the one about a missing server); false when the address
// cannot be dialled.
bool CheckDialAddress(Logger& log, const std::string& address, const std::string& domain,
                      const char* lastLine);
// "<sip:number@domain>" and the other forms of a dialled text.
std::string NormaliseDialAddress(const std::string& address, const std::string& domain);
// The called number of an incoming INVITE (the "target" parameters, else
// the To user).
std::string CalledUserOf(const SipMessage& invite);
// A text cut to the Line's field limit.
std::string CutLineText(std::string text);

}  // namespace telvano::sip
