#pragma once
// The texts a transfer reads from and writes to the network: the Refer-To
// value of a received REFER (its target and the Replaces value it may
// carry), the status line of a "message/sipfrag" NOTIFY body, and the
// Replaces value naming a dialog of this side. Pure functions over text.

#include <optional>
#include <string>
#include <string_view>

namespace telvano::sip {

class Dialog;

struct ReferTarget {
  std::string target;    // "<uri>" without parameters or headers; empty when none
  std::string replaces;  // the URI's "Replaces" header, unescaped (at most 259); empty for none
};
// Reads a Refer-To value: a name-address (or a bare URI) whose URI may
// carry "?Replaces=..." among its headers.
ReferTarget ParseReferTo(std::string_view value);

// The status code of a sipfrag body ("SIP/2.0 200 OK"): its second
// white-space-separated token as a number; none when there is no such
// token or it is not a number of three digits.
std::optional<int> SipfragStatus(std::string_view body);

// "callId;to-tag=remote tag;from-tag=local tag" of `dialog` (the form a
// peer puts into the INVITE that replaces it), escaped for a URI header.
std::string EscapedReplacesOf(const Dialog& dialog);

// "<uri of remoteTo?Replaces=escaped>": the Refer-To that asks the peer to
// replace `dialog` with a call of its own.
std::string ReferToReplacing(const Dialog& dialog);

}  // namespace telvano::sip
