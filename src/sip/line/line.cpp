#include "sip/line/line.h"

#include "foundation/gui_thread_check.h"
#include "foundation/logger.h"
#include "foundation/settings_keys.h"
#include "platform/thread/thread_priority.h"
#include "sip/call/call_flows.h"
#include "sip/message/sip_uri.h"
#include "sip/sdp/sdp_settings.h"
#include "sip/sdp/session_description.h"

namespace telvano::sip {

namespace {

// How often Transfer looks whether an earlier transfer was taken.
constexpr int64_t kTransferPollMs = 10;

std::string FromValueOf(const LineAccount& a) {
  if (a.displayName.empty()) return CutLineText("<sip:" + a.user + "@" + a.domain + ">");
  return CutLineText(QuotedDisplayName(a.displayName).append(" <sip:").append(a.user).append("@").append(a.domain).append(">"));
}

}  // namespace

// ------------------------------------------------------------ construction

Line::Line(LineServices services, const LineAccount& account)
    : services_(std::move(services)),
      account_(account),
      rtp_(RtpSessionContext{services_.transport.clock(), services_.settings, services_.transport.log(),
                             services_.sessionIds, services_.rtpMapper, services_.trace,
                             services_.localAddress}),
      media_(services_.transport.clock(), services_.gui, rtp_),
      reporter_(services_.gui, services_.transport.log(), *this, defaultEvents_),
      callThread_(services_.transport.clock()) {
  media_.SetEvents(&defaultEvents_);
  rtp_.SetDigitsSentTarget(&reporter_);
  services_.host.AddLine(this);
  fromValue_ = FromValueOf(account_);
  addressOfRecord_ = CutLineText("sip:" + account_.user + "@" + account_.domain);
  // A line without a server dials number@host directly and registers nowhere.
  if (!account_.domain.empty()) {
    services_.host.AddRegistration(account_.domain, Registrar(), addressOfRecord_, account_.user,
                                   account_.authId, account_.password, kLineRegistrationQ);
    registered_ = true;
  }
}

Line::~Line() {
  if (registered_) {
    services_.host.RemoveRegistration(account_.domain, Registrar(), addressOfRecord_, account_.user,
                                      account_.authId, account_.password);
  }
  services_.host.RemoveLine(this);
  callThread_.Stop(kStopTimeoutMs);
  media_.Stop();
  rtp_.SetDigitsSentTarget(nullptr);
  rtp_.Stop();
  if (dialog_) services_.closer.CloseDialog(std::move(dialog_));
  if (handOverSlot_) services_.closer.CloseDialog(std::move(handOverSlot_));
}

void Line::SetEvents(LineEvents* events) {
  LineEvents& sink = events ? *events : defaultEvents_;
  reporter_.SetEvents(sink);
  media_.SetEvents(&sink);
}

std::string Line::remoteNumber() const {
  std::lock_guard<std::mutex> guard(lock_);
  return remoteNumber_;
}
std::string Line::remoteName() const {
  std::lock_guard<std::mutex> guard(lock_);
  return remoteName_;
}
std::string Line::calledUser() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calledUser_;
}
std::string Line::transferTarget() {
  std::lock_guard<std::mutex> guard(lock_);
  return transferTarget_;
}
std::string Line::DialTarget() {
  std::lock_guard<std::mutex> guard(lock_);
  return dialTarget_;
}

// ------------------------------------------------------------ commands

void Line::SetCommand(int command) {
  command_.store(command);
  commandEvent_.Set();
}

void Line::ClearCommand() {
  commandEvent_.Reset();
  // The flows clear the command they have taken; a hang-up given meanwhile
  // stays, with its event.
  int command = command_.load();
  while (command != kCommandHangUp && !command_.compare_exchange_weak(command, kCommandNone)) {
  }
  if (command == kCommandHangUp) commandEvent_.Set();
}

bool Line::Answer() {
  if (reporter_.shownState() != LineState::kRinging) return false;
  services_.transport.log().Log("Answering call...", kLogInformation);
  SetCommand(kCommandAnswer);
  return true;
}

void Line::HangUp() { SetCommand(kCommandHangUp); }

void Line::SetHoldRequested(bool requested) {
  holdRequested_.store(requested);
  SetCommand(kCommandHoldChanged);
}

void Line::JoinWith(LineInterface& other) {
  joinPartner_.store(&other);
  SetCommand(kCommandJoin);
}

bool Line::Dial(const std::string& address, bool intercom) {
  Logger& log = services_.transport.log();
  log.LogPair("Initiated sip call to: ", address, kLogInformation);
  if (!CheckDialAddress(log, address, account_.domain, "Specify a server for this line in settings.")) return false;
  return StartCall(intercom ? CallKind::kOutgoingIntercom : CallKind::kOutgoing,
                   NormaliseDialAddress(address, account_.domain), nullptr);
}

void Line::Transfer(const std::string& address) {
  Logger& log = services_.transport.log();
  log.LogPair("Transferring sip call to: ", address, kLogInformation);
  Clock& clock = services_.transport.clock();
  const int64_t until = clock.NowMs() + kTransferPendingWaitMs;
  {
    // A second transfer right after the first waits (briefly) for the call
    // thread to take the first.
    GuiWaitAllowed earlierTransferPending;
    while (command_.load() == kCommandBlindTransfer && !callThread_.IsStopRequested() && clock.NowMs() < until) {
      clock.Sleep(kTransferPollMs);
    }
  }
  CheckDialAddress(log, address, account_.domain, "Specify a server for this line in Settings.");
  {
    std::lock_guard<std::mutex> guard(lock_);
    transferTarget_ = NormaliseDialAddress(address, account_.domain);
  }
  SetCommand(kCommandBlindTransfer);
}

void Line::SendDigits(const std::string& digits) {
  reporter_.DigitsQueued();
  rtp_.QueueDigits(digits);
}

// ------------------------------------------------------------ starting a call

bool Line::OfferIncomingCall(SipMessage& invite) {
  return StartCall(CallKind::kIncoming, std::string(Header(invite, "From", "f")), &invite);
}

bool Line::StartCall(CallKind kind, const std::string& address, SipMessage* invite) {
  std::lock_guard<std::mutex> guard(lock_);
  // Busy while a call runs, and until the GUI thread has handled the end of
  // the last one.
  if (!reporter_.idle()) return false;
  // A call that can never connect does not ring: taken here and refused.
  if (invite && RefuseOfferWithoutCommonCodec(services_.transport, *invite)) return true;
  // Nothing of the last call's commands carries over, its hang-up neither.
  command_.store(kCommandNone);
  commandEvent_.Reset();
  pendingInvite_.reset();
  holdRequested_.store(false);
  joinPartner_.store(nullptr);

  const NameAddress remote = ParseNameAddress(address);
  remoteNumber_ = CutLineText(ParseUri(remote.uri).user);
  remoteName_ = remote.displayName.empty() ? remoteNumber_ : CutLineText(remote.displayName);
  calledUser_ = invite ? CalledUserOf(*invite) : account_.user;

  if (invite) {
    std::string_view mode = HeaderFull(*invite, "Answer-Mode");
    if (mode.empty()) mode = HeaderFull(*invite, "Priv-Answer-Mode");
    autoAnswer_.store(EqualsNoCase(mode, "Auto"));
    pendingInvite_ = std::move(*invite);
    dialog_ = NewIncomingDialog(services_.transport, *pendingInvite_, Account());
    dialTarget_.clear();
  } else {
    autoAnswer_.store(false);
    // The dialog is made on the call thread, once the transport is ready.
    dialTarget_ = address;
  }
  reporter_.BeginCall(InitialState(kind));
  callThread_.Start(platform::kPriorityBelowNormal, [this, kind] { RunCallThread(kind); });
  return true;
}

void Line::RunCallThread(CallKind kind) {
  RunCall(*this, kind);
  handOverEvent_.Set();
  handOverRequested_.store(false);
}

DialogAccount Line::Account() {
  return DialogAccount{fromValue_, account_.user, account_.authId, account_.password, account_.server};
}

void Line::OpenMedia() { rtp_.OpenPorts(StopContext{services_.transport.clock(), &callThread_.stopEvent()}); }

SdpSettings Line::ReadSdpSettings() { return telvano::ReadSdpSettings(services_.settings); }

std::string Line::OptionsOffer() { return MakeOptionsOffer(services_.sessionIds, ReadSdpSettings()); }

int64_t Line::RingLimitMs() { return RingLimitForSetting(services_.settings.Read(setting::kRingTimeout)); }

void Line::HandOverDialog(std::unique_ptr<Dialog> dialog) {
  {
    std::lock_guard<std::mutex> guard(handOverLock_);
    handOverSlot_ = std::move(dialog);
  }
  handOverEvent_.Set();
}

std::unique_ptr<Dialog> Line::RequestHandOver(int64_t timeoutMs, Event& stop) {
  if (reporter_.state() != LineState::kConnected) return nullptr;
  handOverEvent_.Reset();
  handOverRequested_.store(true);
  SetCommand(kCommandGiveDialog);
  WaitAny(services_.transport.clock(), {&handOverEvent_, &stop}, timeoutMs);
  std::lock_guard<std::mutex> guard(handOverLock_);
  // Given up: the call goes on with its dialog.
  if (!handOverSlot_) handOverRequested_.store(false);
  return std::move(handOverSlot_);
}

// ------------------------------------------------------------ transfers

void Line::SetRemoteParty(const std::string& nameAddress) {
  const NameAddress remote = ParseNameAddress(nameAddress);
  std::lock_guard<std::mutex> guard(lock_);
  remoteNumber_ = CutLineText(ParseUri(remote.uri).user);
  remoteName_ = remote.displayName.empty() ? remoteNumber_ : CutLineText(remote.displayName);
}

bool Line::HandleRefer(CallLine& line, const SipMessage& refer) { return sip::HandleRefer(line, refer); }

void Line::BlindTransfer(CallLine& line) {
  sip::BlindTransfer(line, transferTarget(), TransferServices{services_.detachedWorkers});
}

void Line::JoinLines(CallLine& line) {
  LineInterface* other = joinPartner_.exchange(nullptr);
  auto* partner = dynamic_cast<JoinPartner*>(other);
  if (partner == this) partner = nullptr;
  sip::JoinLines(line, partner, account_.domain, account_.user, TransferServices{services_.detachedWorkers});
}

// ------------------------------------------------------------ media

void Line::StopCallMedia() {
  media_.Stop();
  rtp_.Stop();
}

void Line::PlayIntoCall(AudioSourceRef source) { media_.PlayIntoCall(std::move(source)); }
void Line::SeekPlayback(int64_t ms) { media_.SeekPlayback(ms); }

void Line::StartGatedRecording(AudioSinkRef sink, int format, int flags, int64_t lengthMs) {
  (void)format;  // the sink carries the recording's format
  if (!media_.StartGatedRecording(std::move(sink), flags, lengthMs)) HangUp();
}

void Line::StartMonoRecording(AudioSinkRef sink, int channel, int flags, int64_t lengthMs) {
  if (!media_.StartMonoRecording(std::move(sink), channel, flags, lengthMs)) HangUp();
}

void Line::StopMedia() { media_.Stop(); }
AudioSinkRef Line::TakeSender() { return media_.TakeSender(); }
AudioSinkRef Line::TakeSenderForMicrophone() { return media_.TakeSenderForMicrophone(); }
AudioSourceRef Line::TakeReceivedAudio() { return media_.TakeReceivedAudio(); }
bool Line::IsGatedRecording() { return media_.IsGatedRecording(); }
void Line::SetRecordingTaps(AudioSinkRef received, AudioSinkRef sent) {
  media_.SetRecordingTaps(std::move(received), std::move(sent));
}

}  // namespace telvano::sip
