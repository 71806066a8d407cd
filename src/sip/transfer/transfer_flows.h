#pragma once
// The four ways a call moves between parties, all on the call thread of the
// Line that runs them: the peer asks this side to call someone else
// (HandleRefer), this side asks the peer to (SendRefer, BlindTransfer), this
// side joins the calls of two Lines (JoinLines: a REFER with Replaces on one
// account, else a bridge), and the fall-back that calls the target itself
// and bridges the two dialogs (BridgeDialogs, which hands both to a Bridge
// worker that outlives the Line's call).
//
// REFER and NOTIFY follow RFC 3515 with "message/sipfrag" bodies; Replaces
// follows RFC 3891.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/detached_worker.h"
#include "sip/call/call_flows.h"
#include "sip/call/call_line.h"
#include "sip/dialog/dialog.h"

namespace telvano::sip {

// Timings of the transfer flows, in milliseconds.
inline constexpr int64_t kReferResendMs = 500;
inline constexpr int64_t kReferAcceptedWaitMs = 3000;
inline constexpr int64_t kReferAcceptLimitMs = 5000;
inline constexpr int64_t kReferNotifyLimitMs = 25000;
inline constexpr int64_t kHandOverWaitMs = 20000;

// The other Line of a join, as the joining Line's call thread sees it.
class JoinPartner {
 public:
  virtual ~JoinPartner() = default;
  // The account: two Lines share one when both compare equal without case.
  virtual std::string AccountDomain() const = 0;
  virtual std::string AccountUser() const = 0;
  virtual bool IsIdle() const = 0;
  // Asks the partner's call thread for its dialog and waits up to
  // `timeoutMs` (or until `stop`); none when the partner's call ended or
  // it did not hand the dialog over in time.
  virtual std::unique_ptr<Dialog> RequestHandOver(int64_t timeoutMs, Event& stop) = 0;
};

// What the transfer flows use besides the Line: where a Bridge is spawned
// (none: a bridge cannot be made and both dialogs are closed instead).
struct TransferServices {
  DetachedWorkerList* workers = nullptr;
};

// REFER and INFO inside a dialog.
OutgoingRequest BuildRefer(Dialog& dialog, std::string_view referTo, std::string_view credentials = {},
                           bool credentialsForServer = true);
OutgoingRequest BuildInfo(Dialog& dialog);

// A REFER received in the established call on line.dialog(): 202, then the
// call to its target (with its Replaces); on success NOTIFY 200 and BYE to
// the referrer, and the Line goes on with the new dialog; otherwise NOTIFY
// 503 and the call with the referrer goes on. False when the call is over.
bool HandleRefer(CallLine& line, const SipMessage& refer);

// Asks the peer of line.dialog() to call `referTo` (a Refer-To value). True
// when the transfer is done (accepted and its NOTIFY said 2xx, the peer
// hung up, or the Line was stopped); false when refused or timed out.
bool SendRefer(CallLine& line, std::string_view referTo);

// The blind-transfer command toward `target` (a name-address): REFER, and
// when the peer refuses it, a call to the target bridged with the peer.
// The Line's call ends afterwards.
void BlindTransfer(CallLine& line, std::string_view target, const TransferServices& services);

// The join command with `partner` (none: the call just ends). `domain`
// and `user` are this Line's account. The Line's call ends afterwards.
void JoinLines(CallLine& line, JoinPartner* partner, std::string_view domain, std::string_view user,
               const TransferServices& services);

// Joins line.dialog() (X) with `other` (Y) through re-INVITEs that carry
// each party's session description to the other, and hands both to a
// Bridge. True when a Bridge took them; otherwise what is left is closed
// or stays with the Line (its call then ends).
bool BridgeDialogs(CallLine& line, std::unique_ptr<Dialog> other, const TransferServices& services);

// A re-INVITE on `dialog` with `offer` (or none) that is sent again after
// the back-off whenever it gets 491; requests during the back-off are
// answered as in a call (one that ends the dialog gives 487).
TransactionResult SendReInviteRetrying(const TransactionContext& context, Dialog& dialog, std::string_view offer);

}  // namespace telvano::sip
