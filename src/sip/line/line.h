#pragma once
// One of the six SIP user agents of the phone: an account, at most one call
// at a time with its dialog, the line's RTP session, and the call thread
// that runs the call flows.
//
// Threads:
//   - GUI thread: every LineInterface operation, OnNotify and the pump
//     listener callbacks; LineEvents are called only there.
//   - Engine thread: OfferIncomingCall (under the engine's lines lock),
//     which takes the Line's own lock inside.
//   - Call thread (this WorkerThread): the flows; it owns the dialog while
//     it runs and reports through state and ring number, each followed by
//     a notification of the GUI thread.
//   - DTMF thread: DigitsSent.
// A new call is accepted only once the GUI thread has seen the end of the
// previous one, so the controller always hears OnCallEnded before the next
// call's first event.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/event.h"
#include "foundation/gui_loop.h"
#include "foundation/message_window.h"
#include "foundation/worker_thread.h"
#include "media/dtmf/dtmf_thread.h"
#include "media/rtp/rtp_session.h"
#include "media/stream/player_listener.h"
#include "media/stream/source_pump.h"
#include "net/net_context.h"
#include "sip/call/call_line.h"
#include "sip/dialog/dialog.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/line/line_account.h"
#include "sip/line/line_interface.h"
#include "sip/transport.h"

namespace telvano::sip {

// Kinds of call StartCall begins.
enum CallKind : int { kIncomingCall = 1, kOutgoingCall = 2, kOutgoingIntercomCall = 3 };

// Registration refresh weight of a line's account (the q value in percent).
inline constexpr int kLineRegistrationQ = 90;
// How long Transfer waits for an earlier transfer command to be taken.
inline constexpr int64_t kTransferPendingWaitMs = 200;
// SeekPlayback keeps this far from the end of what the stream has.
inline constexpr int64_t kSeekEndMarginMs = 1500;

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
};

class Line final : public LineInterface,
                   public DtmfDoneTarget,
                   public WorkerThread,
                   public MessageWindow,
                   public PlayerListener,
                   public CallLine,
                   public LineEndpoint {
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
  void JoinWith(LineInterface& other) override;
  AudioSinkRef TakeSenderForMicrophone() override;
  void SetEvents(LineEvents* events) override;

  LineState state() const override { return static_cast<LineState>(state_.load()); }
  bool takesNewCall() const override {
    return state_.load() == kLineIdle && shownState_.load() == kLineIdle;
  }
  void ShowEndedCall() override;
  std::string remoteNumber() const override;
  std::string remoteName() const override;
  std::string calledUser() const override;
  bool autoAnswer() const override { return autoAnswer_.load(); }
  bool holdRequested() const override { return holdRequested_.load(); }
  void SetHoldRequested(bool requested) override;

  // Begins a call: an incoming one with the received INVITE (moved out on
  // success), an outgoing or intercom one toward `address` (a
  // name-address). False, without a message, when the Line is busy.
  bool StartCall(int kind, const std::string& address, SipMessage* invite);

  // For another Line (transfer by joining): asks for this Line's dialog and
  // waits up to `timeoutMs` for it; none when the call ended meanwhile.
  std::unique_ptr<Dialog> RequestDialog(int64_t timeoutMs);
  LineInterface* joinPartner() const { return joinPartner_.load(); }
  std::string transferTarget();

  const LineAccount& account() const { return account_; }
  const std::string& fromValue() const { return fromValue_; }
  const std::string& addressOfRecord() const { return addressOfRecord_; }
  RtpSession& rtp() { return rtp_; }
  int ringsSignalled() const { return ringsSignalled_; }

  // LineEndpoint (engine thread).
  std::string UserName() const override { return account_.user; }
  bool OfferIncomingCall(SipMessage& invite) override;
  bool IsIdle() const override { return state_.load() == kLineIdle; }

  // CallLine (call thread).
  SipTransport& transport() override { return services_.transport; }
  DialogCloser& closer() override { return services_.closer; }
  std::unique_ptr<Dialog>& dialog() override { return dialog_; }
  DialogAccount Account() override;
  const SipMessage* PendingInvite() override { return pendingInvite_ ? &*pendingInvite_ : nullptr; }
  void SetState(int state) override;
  void SetRingNumber(int ring) override;
  int Command() override { return command_.load(); }
  void ClearCommand() override;
  Event& CommandEvent() override { return commandEvent_; }
  Event& StopEvent() override { return stopEvent(); }
  bool HoldRequested() override { return holdRequested_.load(); }
  void HoldRefused(bool hold) override { holdRequested_.compare_exchange_strong(hold, !hold); }
  bool HandOverRequested() override { return handOverRequested_.load(); }
  void HandOverDialog(std::unique_ptr<Dialog> dialog) override;
  MediaDescription& Media() override { return rtp_.description(); }
  LocalMediaAddress LocalMedia() override { return rtp_.LocalAddress(); }
  SdpSettings ReadSdpSettings() override;
  void ApplyMedia() override { rtp_.RemoteDescriptionAccepted(); }
  void StartMedia() override { rtp_.Start(); }
  std::string OptionsOffer() override;
  int64_t RingLimitMs() override;

  // DtmfDoneTarget (DTMF thread).
  void DigitsSent() override;

 protected:
  void Run() override;       // the call thread
  void OnNotify() override;  // GUI thread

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

  static constexpr int kPlaybackCookie = 1;
  static constexpr int kRecorderCookie = 2;

  void SetCommand(int command);
  bool StartRecorder(AudioSinkRef sink, int flags, int64_t lengthMs);
  void StopPlayback();

  // PlayerListener (GUI thread).
  void Stopped(int cookie) override;
  void Recording(int cookie) override;
  void Paused(int cookie) override;
  void Position(int64_t ms, int cookie) override;
  void Levels(const AudioLevels& levels, int cookie) override;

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

  DefaultEvents defaultEvents_{*this};
  LineEvents* events_ = &defaultEvents_;

  std::atomic<int> state_{kLineIdle};
  std::atomic<int> shownState_{kLineIdle};
  std::atomic<int> ringNumber_{0};
  int ringsSignalled_ = 0;  // GUI thread
  std::atomic<bool> digitsPending_{false};
  std::atomic<bool> digitsSent_{false};
  std::atomic<bool> holdRequested_{false};
  std::atomic<bool> autoAnswer_{false};
  Event commandEvent_{Event::Mode::kManualReset};
  std::atomic<int> command_{kCommandNone};
  std::atomic<LineInterface*> joinPartner_{nullptr};
  std::atomic<bool> handOverRequested_{false};
  std::mutex handOverLock_;
  std::unique_ptr<Dialog> handOverSlot_;
  Event handOverEvent_{Event::Mode::kManualReset};

  std::unique_ptr<Dialog> dialog_;              // the call thread's while it runs
  std::optional<SipMessage> pendingInvite_;

  RtpSession rtp_;
  SourcePump playbackPump_;
  GatedRecorderPump recorderPump_;
  AudioSourceRef playbackSource_;
  bool playing_ = false;
  int recording_ = 0;
  bool recorderPaused_ = false;
  bool recorderResumed_ = false;
  int64_t lastVoiceTime_ = 0;
  int64_t recordingGap_ = 0;
};

// Address checks and normalisation shared by Dial and Transfer. The
// messages go to `log`; false when the address cannot be dialled.
bool CheckDialAddress(Logger& log, const std::string& address, const std::string& domain,
                      const char* lastLine);
// "<sip:number@domain>" and the other forms of a dialled text.
std::string NormaliseDialAddress(const std::string& address, const std::string& domain);
// The called number of an incoming INVITE (the "target" parameters, else
// the To user).
std::string CalledUserOf(const SipMessage& invite);

}  // namespace telvano::sip
