#pragma once
// The join of two dialogs after a transfer or a join of two Lines: once
// each party has the other's session description the voice flows directly
// between them, and the Bridge carries only their signalling. It relays
// re-INVITEs (hold, resume, a party replaced by another) and OPTIONS from
// one dialog to the other, refuses REFER, and ends when one party hangs
// up, a relayed re-INVITE cannot be completed, or a dialog that fell silent
// for a minute no longer answers a probe. It owns both dialogs and closes
// both when it ends.
//
// A Bridge is a DetachedWorker: it outlives the Line that made it and is
// reaped at exit (the engine and the dialog closer must still run then).

#include <cstdint>
#include <memory>

#include "foundation/detached_worker.h"
#include "sip/call/call_flows.h"
#include "sip/dialog/dialog.h"

namespace telvano::sip {

class DialogCloser;

// Timings of a bridge, in milliseconds.
inline constexpr int64_t kBridgeSilenceMs = 60000;
inline constexpr int64_t kProbeResendMs = 750;
inline constexpr int64_t kProbeInfoMs = 3000;
inline constexpr int64_t kProbeLimitMs = 6000;

// Whether the peer of `dialog` is still there: INFO every 750 ms, after
// 3000 ms OPTIONS every 750 ms, until 6000 ms. A response says alive unless
// it is 481, 487 or 408 (the dialog or the peer is gone); a request that
// arrives instead is answered as in a call and says alive unless it was a
// BYE. No answer in time, or a stop, says dead. A dialog marked
// kDialogNoLivenessProbe is alive without probing.
bool ProbeDialog(const TransactionContext& context, Dialog& dialog);

class Bridge final : public DetachedWorker {
 public:
  // `first` is the dialog the Line held, `second` the other one.
  Bridge(Clock& clock, DialogCloser& closer, std::unique_ptr<Dialog> first, std::unique_ptr<Dialog> second);
  // Closes what it still holds (a bridge reaped before its thread ran).
  ~Bridge() override;

 protected:
  void Work() override;

 private:
  // Relays one message taken from dialogs_[from] to the other; false when
  // the bridge ends.
  bool Relay(int from, const SipMessage& message);
  bool RelayInvite(int from, const SipMessage& invite);
  void RelayOptions(int from, const SipMessage& options);
  void CloseBoth();

  DialogCloser& closer_;
  std::unique_ptr<Dialog> dialogs_[2];
};

}  // namespace telvano::sip
