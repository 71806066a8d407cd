#pragma once
// The call signalling of one Line: placing a call (with redirection and
// authentication), ringing and answering, the established call, and the
// small client transactions inside a dialog. All of it runs on the Line's
// call thread (or a bridge's thread for the dialog-level transactions) and
// waits only through the transport's Clock.
//
// Status results follow the SIP codes: 408 for a local time-out, 487 when
// the dialog ended meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sip/call/call_line.h"
#include "sip/dialog/dialog.h"

namespace telvano::sip {

// Timings of the flows, in milliseconds.
inline constexpr int64_t kInviteResendMs = 500;
inline constexpr int64_t kProvisionalWaitMs = 3000;
inline constexpr int64_t kNoProvisionalLimitMs = 5000;
inline constexpr int64_t kNoFinalLimitMs = 120000;
inline constexpr int64_t kRedirectNoProvisionalLimitMs = 2000;
inline constexpr int64_t kRedirectNoFinalLimitMs = 10000;
inline constexpr int64_t kRingPeriodMs = 2000;
inline constexpr int64_t kFinalResendMs = 350;
inline constexpr int64_t kAckLimitMs = 8000;
inline constexpr int64_t kEstablishedWaitMs = 1000;
inline constexpr int64_t kReInviteFinalLimitMs = 25000;
inline constexpr int64_t kNonInviteLimitMs = 3000;

// What the dialog-level transactions wait with. `stop` ends a wait like a
// time-out; with a Line, its hang-up command does too and OPTIONS answers
// carry its offer.
struct TransactionContext {
  Event* stop = nullptr;
  CallLine* line = nullptr;
};
TransactionContext ContextOf(CallLine& line);
// The events that end a transaction's wait early: the stop request, and
// the Line's command event while it carries no command or the hang-up.
std::vector<Event*> TransactionWakeEvents(const TransactionContext& context);
// The stop request was given, or the Line's hang-up.
bool TransactionStopped(const TransactionContext& context);

// An INVITE's Replaces value names `dialog`: its Call-ID, this side's tag
// as to-tag and the peer's as from-tag.
bool ReplacesMatches(const Dialog& dialog, std::string_view replaces);

struct TransactionResult {
  int status = 408;
  std::optional<SipMessage> response;  // the final response, when one came
  OutgoingRequest request;             // the request as last sent
};

// The whole call of a Line, as its call thread runs it: for an incoming
// call the first 180 for line.PendingInvite(), for an outgoing one its
// dialog toward line.DialTarget() once the transport is ready (or none
// after a hang-up meanwhile); the media ports; ringing and answering, or
// placing the call; the established call; then the dialog to the closer
// and the state back to idle. True when the call was answered.
bool RunCall(CallLine& line, CallKind kind);

// The outgoing call on line.dialog(). True when answered (the dialog is
// established and stays with the Line); false otherwise, and the dialog has
// been handed to the closer.
bool PlaceCall(CallLine& line, bool intercom, std::string_view replaces, bool reportRemoteRinging);

// A new incoming INVITE whose offer has no codec in common with this side
// is refused before anything rings: the error is logged and 415 answered
// at once (its repeats are answered again from the retransmission cache).
// True when it was refused; an INVITE without an offer is not.
bool RefuseOfferWithoutCommonCodec(SipTransport& transport, const SipMessage& invite);

// The incoming call on line.dialog() for line.PendingInvite(), after the
// Line sent its first 180. True when answered and acknowledged.
bool RingAndAnswer(CallLine& line);

// Answers an INVITE (the first or a re-INVITE) on line.dialog().
bool AnswerInvite(CallLine& line, const SipMessage& invite);

// The in-call loop; returns when the call is over (the dialog, if still
// held, is then closed by the Line).
void RunEstablishedCall(CallLine& line);

// A re-INVITE on line.dialog() with `offer` (or none), with the 491
// back-off; messages during the back-off are handled as in the call.
TransactionResult SendReInvite(CallLine& line, std::string_view offer);

// Sends the final response to `invite` and waits for the ACK (returned in
// `ack`): 200 when it came, 487 when the dialog ended, 408 after 8000 ms or
// on a stop. A 2xx carries Contact and the capability headers; `body` is SDP.
int SendFinalAndAwaitAck(const TransactionContext& context, Dialog& dialog, const SipMessage& invite, int status,
                         std::string_view reason, std::string_view body, std::optional<SipMessage>* ack = nullptr);

// Cancels `invite` (still without final response): the final response that
// then arrives (acknowledged), 487 when the dialog ended, 408 at the limit.
int SendCancel(const TransactionContext& context, Dialog& dialog, const OutgoingRequest& invite,
               bool provisionalSeen);

// A re-INVITE on a dialog without the 491 retry (one transaction).
TransactionResult SendReInviteOnce(const TransactionContext& context, Dialog& dialog, std::string_view offer);

// The back-off before a re-INVITE or REFER that got 491 is sent again.
int64_t RequestPendingBackoffMs(const Dialog& dialog, uint32_t startTick);

// Sends `request` (OPTIONS, NOTIFY, ...) until a provisional response and
// waits for the final one: its status, 487 when the dialog ended, 408 after
// 3000 ms or on a stop.
TransactionResult SendNonInvite(const TransactionContext& context, Dialog& dialog, OutgoingRequest request);
OutgoingRequest BuildOptions(Dialog& dialog);
// NOTIFY of a referred call's progress ("SIP/2.0 %d %s\r\n" as sipfrag).
OutgoingRequest BuildNotify(Dialog& dialog, int status, std::string_view reason);

}  // namespace telvano::sip
