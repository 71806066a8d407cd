#pragma once
// What the call flows need of the Line they run for. The Line implements
// this; the flows run on its call thread and talk to it only through these
// fields and commands.
//
// Thread contract: every operation is called on the Line's call thread.
// Command(), HoldRequested() and HandOverRequested() read values other
// threads write; the Line sets CommandEvent() whenever it changes the
// command, so the flows' waits end on it.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/event.h"
#include "foundation/settings_keys.h"
#include "media/media_description.h"
#include "sip/dialog/dialog.h"
#include "sip/line/line_interface.h"
#include "sip/sdp/session_description.h"
#include "sip/transport.h"

namespace telvano::sip {

class DialogCloser;

// The kinds of call a Line begins, and the state each begins in.
enum class CallKind { kIncoming, kOutgoing, kOutgoingIntercom };
LineState InitialState(CallKind kind);

// The Line's commands.
enum LineCommand : int {
  kCommandNone = 0,
  kCommandAnswer = 1,
  kCommandBlindTransfer = 2,
  kCommandJoin = 3,
  kCommandGiveDialog = 4,
  kCommandHoldChanged = 5,
  kCommandHangUp = 6,
};

// An incoming call rings unanswered at most this long, then it is refused
// with 480 "Temporarily Unavailable": a caller that went away without a
// CANCEL would otherwise hold the line for good. The "Settings"
// "RingTimeout" value (seconds) sets it.
inline constexpr int kDefaultRingTimeoutSeconds = setting::kRingTimeout.def;
inline constexpr int kMaxRingTimeoutSeconds = 3600;
// The limit for a "RingTimeout" value: up to an hour; 0, negative or
// unreadable values give the default.
constexpr int64_t RingLimitForSetting(int seconds) {
  if (seconds <= 0) seconds = kDefaultRingTimeoutSeconds;
  if (seconds > kMaxRingTimeoutSeconds) seconds = kMaxRingTimeoutSeconds;
  return int64_t{seconds} * 1000;
}

class CallLine;

// The transfer features that run inside an established call. A Line
// without them treats REFER like any in-dialog request and ends the call on
// a transfer or join command.
class TransferFeatures {
 public:
  virtual ~TransferFeatures() = default;
  // An incoming REFER; false when the call is over.
  virtual bool HandleRefer(CallLine& line, const SipMessage& refer) = 0;
  // The blind-transfer command; the call ends afterwards.
  virtual void BlindTransfer(CallLine& line) = 0;
  // The join command; the call ends afterwards.
  virtual void JoinLines(CallLine& line) = 0;
};

class CallLine {
 public:
  virtual ~CallLine() = default;

  virtual SipTransport& transport() = 0;
  virtual DialogCloser& closer() = 0;
  // The current dialog; the flows replace it (redirects, Replaces) and hand
  // it to the closer.
  virtual std::unique_ptr<Dialog>& dialog() = 0;
  // What a new dialog takes from the account.
  virtual DialogAccount Account() = 0;
  // The INVITE of an incoming call until it is answered or refused.
  virtual const SipMessage* PendingInvite() = 0;
  // The INVITE is answered or refused; the Line lets go of it.
  virtual void DropPendingInvite() = 0;
  // Where an outgoing call goes (a name-address); its dialog is made on
  // the call thread once the transport is ready.
  virtual std::string DialTarget() = 0;

  // State and ring number, each followed by a notification of the GUI thread.
  virtual void SetState(LineState state) = 0;
  virtual void SetRingNumber(int ring) = 0;

  virtual int Command() = 0;
  // Sets the command to none and resets the command event; a hang-up
  // given meanwhile is kept.
  virtual void ClearCommand() = 0;
  virtual Event& CommandEvent() = 0;
  // The call thread's stop request.
  virtual Event& StopEvent() = 0;
  virtual bool HoldRequested() = 0;
  // The far end refused the re-INVITE that signalled `hold`; the call is
  // still signalled as before, so HoldRequested() goes back to !hold
  // (unless it was changed again meanwhile).
  virtual void HoldRefused(bool hold) = 0;
  // Another Line asked for this Line's dialog; HandOverDialog puts it into
  // the hand-over slot and sets the hand-over event.
  virtual bool HandOverRequested() = 0;
  virtual void HandOverDialog(std::unique_ptr<Dialog> dialog) = 0;

  // Media: opening the call's ports (and their public mapping) before the
  // call is set up, the description the RTP session reads, its local
  // addresses, the negotiation settings (read when asked), applying a
  // negotiated description, starting the RTP session for a connected call.
  virtual void OpenMedia() = 0;
  virtual MediaDescription& Media() = 0;
  virtual LocalMediaAddress LocalMedia() = 0;
  virtual SdpSettings ReadSdpSettings() = 0;
  virtual void ApplyMedia() = 0;
  virtual void StartMedia() = 0;
  // A fresh offer for answers to OPTIONS.
  virtual std::string OptionsOffer() = 0;
  // How long an incoming call may ring unanswered (read when it starts).
  virtual int64_t RingLimitMs() { return RingLimitForSetting(kDefaultRingTimeoutSeconds); }

  // The call now goes on with another party (a REFER moved it): the
  // remote number and name the window shows follow `nameAddress`.
  virtual void SetRemoteParty(const std::string& nameAddress) { (void)nameAddress; }

  // Transfer and join; null when the Line has none.
  virtual TransferFeatures* transfers() { return nullptr; }

  bool HangUpRequested() { return StopEvent().IsSet() || Command() == kCommandHangUp; }
};

}  // namespace telvano::sip
