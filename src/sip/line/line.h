#pragma once
// One of the six SIP user agents of the phone: an account, at most one call
// at a time with its dialog, and the line's RTP session. The Line starts
// and commands its calls; the call flows (RunCall) run each call on the
// call thread, the call's media side is a CallMedia, and a LineReporter
// hands what the threads report to the GUI thread.
//
// Threads:
//   - GUI thread: every LineInterface operation; LineEvents are called
//     only there (by the reporter and the call media).
//   - Engine thread: OfferIncomingCall (under the engine's lines lock),
//     which takes the Line's own lock inside.
//   - Call thread: the flows; it owns the dialog while it runs and reports
//     through the reporter (state, ring number).
//   - DTMF thread: the reporter's DigitsSent.
// Starting a call never waits: not for the transport (an outgoing call
// waits for it on its own thread), nor for the thread of the call before.
// A new call is accepted only once the GUI thread has shown the end of the
// previous one, so the controller always hears OnCallEnded before the
// next call's first event.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/event.h"
#include "foundation/gui_loop.h"
#include "media/call/call_media.h"
#include "media/rtp/rtp_session.h"
#include "net/net_context.h"
#include "sip/call/call_line.h"
#include "sip/dialog/dialog.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/line/call_thread.h"
#include "sip/line/line_account.h"
#include "sip/line/line_address.h"
#include "sip/line/line_interface.h"
#include "sip/line/line_reporter.h"
#include "sip/transfer/transfer_flows.h"
#include "sip/transport.h"

namespace telvano::sip {

// Registration refresh weight of a line's account (the q value in percent).
inline constexpr int kLineRegistrationQ = 90;
// How long Transfer waits for an earlier transfer command to be taken.
inline constexpr int64_t kTransferPendingWaitMs = 200;

// What every Line is built with; all of it outlives the Lines.
struct LineServices {
  SipTransport& transport;
  LineHost& host;
  DialogCloser& closer;
  GuiLoop& gui;
  const Settings& settings;  // "SIP" values for the RTP session and the descriptions
  SessionIdCounter& sessionIds;
  RtpPublicMapper& rtpMapper;
  SipTrace* trace = nullptr;
  std::string localAddress;  // empty: this computer's address
  // Where the bridges of transfers and joins run; none: calls are not bridged.
  DetachedWorkerList* detachedWorkers = nullptr;
};

class Line final : public LineInterface,
                   public CallLine,
                   public LineEndpoint,
                   public JoinPartner,
                   private TransferFeatures,
                   private LineReporter::Owner {
 public:
  Line(LineServices services, const LineAccount& account);
  ~Line() override;

  // LineInterface (GUI thread).
  bool Answer() override;
  using LineInterface::Dial;
  bool Dial(const std::string& address, bool intercom) override;
  void SendDigits(const std::string& digits) override;
  void Transfer(const std::string& address) override;
  void HangUp() override;
  void PlayIntoCall(AudioSourceRef source) override;
  void SeekPlayback(int64_t ms) override;
  void StartGatedRecording(AudioSinkRef sink, int format, int flags, int64_t lengthMs) override;
  void StartMonoRecording(AudioSinkRef sink, int channel, int flags, int64_t lengthMs) override;
  void StopMedia() override;
  AudioSinkRef TakeSender() override;
  AudioSourceRef TakeReceivedAudio() override;
  bool IsGatedRecording() override;
  void SetRecordingTaps(AudioSinkRef received, AudioSinkRef sent) override;
  void JoinWith(LineInterface& other) override;
  AudioSinkRef TakeSenderForMicrophone() override;
  void SetEvents(LineEvents* events) override;

  LineState state() const override { return reporter_.state(); }
  bool takesNewCall() const override { return reporter_.idle(); }
  void ShowEndedCall() override { reporter_.ShowEndedCall(); }
  std::string remoteNumber() const override;
  std::string remoteName() const override;
  std::string calledUser() const override;
  bool autoAnswer() const override { return autoAnswer_.load(); }
  bool holdRequested() const override { return holdRequested_.load(); }
  void SetHoldRequested(bool requested) override;

  // Begins a call: an incoming one with the received INVITE (moved out on
  // success), an outgoing or intercom one toward `address` (a
  // name-address). False, without a message, when the Line is busy.
  bool StartCall(CallKind kind, const std::string& address, SipMessage* invite);

  // JoinPartner (the call thread of the other Line of a join): asks for
  // this Line's dialog and waits up to `timeoutMs` (or until `stop`) for
  // it; none when the call ended meanwhile.
  std::unique_ptr<Dialog> RequestHandOver(int64_t timeoutMs, Event& stop) override;
  std::string AccountDomain() const override { return account_.domain; }
  std::string AccountUser() const override { return account_.user; }
  bool IsIdle() const override { return reporter_.state() == LineState::kIdle; }
  LineInterface* joinPartner() const { return joinPartner_.load(); }
  std::string transferTarget();

  const LineAccount& account() const { return account_; }
  const std::string& fromValue() const { return fromValue_; }
  const std::string& addressOfRecord() const { return addressOfRecord_; }
  RtpSession& rtp() { return rtp_; }
  int ringsSignalled() const { return reporter_.ringsSignalled(); }

  // LineEndpoint (engine thread).
  std::string UserName() const override { return account_.user; }
  bool OfferIncomingCall(SipMessage& invite) override;

  // CallLine (call thread).
  SipTransport& transport() override { return services_.transport; }
  DialogCloser& closer() override { return services_.closer; }
  std::unique_ptr<Dialog>& dialog() override { return dialog_; }
  DialogAccount Account() override;
  const SipMessage* PendingInvite() override { return pendingInvite_ ? &*pendingInvite_ : nullptr; }
  void DropPendingInvite() override { pendingInvite_.reset(); }
  std::string DialTarget() override;
  void SetState(LineState state) override { reporter_.SetState(state); }
  void SetRingNumber(int ring) override { reporter_.SetRingNumber(ring); }
  int Command() override { return command_.load(); }
  void ClearCommand() override;
  Event& CommandEvent() override { return commandEvent_; }
  Event& StopEvent() override { return callThread_.stopEvent(); }
  bool HoldRequested() override { return holdRequested_.load(); }
  void HoldRefused(bool hold) override { holdRequested_.compare_exchange_strong(hold, !hold); }
  bool HandOverRequested() override { return handOverRequested_.load(); }
  void HandOverDialog(std::unique_ptr<Dialog> dialog) override;
  void OpenMedia() override;
  MediaDescription& Media() override { return rtp_.description(); }
  LocalMediaAddress LocalMedia() override { return rtp_.LocalAddress(); }
  SdpSettings ReadSdpSettings() override;
  void ApplyMedia() override { rtp_.RemoteDescriptionAccepted(); }
  void StartMedia() override { rtp_.Start(); }
  std::string OptionsOffer() override;
  int64_t RingLimitMs() override;
  TransferFeatures* transfers() override { return this; }
  void SetRemoteParty(const std::string& nameAddress) override;

 private:
  // The sink used until a slot attaches its own: answers every ring and
  // hangs up when played or recorded media stop.
  class DefaultEvents final : public LineEvents {
   public:
    explicit DefaultEvents(Line& line) : line_(line) {}
    bool OnRing(int) override { return true; }
    void OnPlaybackFailed() override { line_.HangUp(); }
    void OnMonoRecordingStopped() override { line_.HangUp(); }
    void OnRecordingStopped() override { line_.HangUp(); }

   private:
    Line& line_;
  };

  // TransferFeatures (call thread).
  bool HandleRefer(CallLine& line, const SipMessage& refer) override;
  void BlindTransfer(CallLine& line) override;
  void JoinLines(CallLine& line) override;

  void SetCommand(int command);
  // The call thread's body.
  void RunCallThread(CallKind kind);

  // LineReporter::Owner (GUI thread).
  bool AnswerPending() const override { return command_.load() == kCommandAnswer; }
  void StopCallMedia() override;
  void AnswerRingingCall() override { Answer(); }

  LineServices services_;
  const LineAccount account_;
  std::string fromValue_;
  std::string addressOfRecord_;
  bool registered_ = false;
  // Where REGISTER goes: the outbound server, or the domain's own registrar
  // when the account uses none (otherwise such a line could never register).
  std::string Registrar() const { return account_.server.empty() ? account_.domain : account_.server; }

  mutable std::mutex lock_;  // StartCall, and the texts below
  std::string remoteNumber_;
  std::string remoteName_;
  std::string calledUser_;
  std::string transferTarget_;
  std::string dialTarget_;

  std::atomic<bool> holdRequested_{false};
  std::atomic<bool> autoAnswer_{false};
  Event commandEvent_{Event::Mode::kManualReset};
  std::atomic<int> command_{kCommandNone};
  std::atomic<LineInterface*> joinPartner_{nullptr};
  std::atomic<bool> handOverRequested_{false};
  std::mutex handOverLock_;
  std::unique_ptr<Dialog> handOverSlot_;
  Event handOverEvent_{Event::Mode::kManualReset};

  std::unique_ptr<Dialog> dialog_;  // the call thread's while it runs
  std::optional<SipMessage> pendingInvite_;

  RtpSession rtp_;
  CallMedia media_;
  DefaultEvents defaultEvents_{*this};
  LineReporter reporter_;
  CallThread callThread_;
};

}  // namespace telvano::sip
