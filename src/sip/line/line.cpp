#include "sip/line/line.h"

#include <algorithm>
#include <cstdio>

#include "foundation/logger.h"
#include "foundation/settings_keys.h"
#include "media/stream/adapters.h"
#include "platform/thread/thread_priority.h"
#include "sip/call/call_flows.h"
#include "sip/message/sip_uri.h"
#include "sip/sdp/sdp_settings.h"
#include "sip/sdp/session_description.h"

namespace telvano::sip {

namespace {

// Silence after which the 8000 Hz mono recording gives up when no length is
// given, and the flags it then takes (start threshold -127 dB: everything).
constexpr int64_t kMonoDefaultLengthMs = 10000;
constexpr int kMonoDefaultFlags = 129;

std::string CutText(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

std::string FromValueOf(const LineAccount& a) {
  if (a.displayName.empty()) return CutText("<sip:" + a.user + "@" + a.domain + ">");
  return CutText("\"" + a.displayName + "\" <sip:" + a.user + "@" + a.domain + ">");
}

// The user part of a "target" value or URI text.
std::string UserOf(std::string_view text) {
  if (text.find('@') == std::string_view::npos && text.find(':') == std::string_view::npos) {
    return std::string(text);
  }
  return ParseUri(text).user;
}

}  // namespace

// ------------------------------------------------------------ address rules

bool CheckDialAddress(Logger& log, const std::string& address, const std::string& domain,
                      const char* lastLine) {
  const bool hasOpen = address.find('<') != std::string::npos;
  const bool hasClose = address.find('>') != std::string::npos;
  if (address.empty() || hasOpen != hasClose) {
    log.LogPair("Error sip address or phone number is invalid: ", address, kLogError);
    return false;
  }
  if (domain.empty() && address.find('@') == std::string::npos) {
    log.LogPair("No server specified in the address or phone number: ", address, kLogError);
    log.Log("You must either...", kLogError);
    log.Log("Put a server into the address or phone number, for example 1234@sip.example.com, or...", kLogError);
    log.Log(lastLine, kLogError);
    return false;
  }
  return true;
}

std::string NormaliseDialAddress(const std::string& address, const std::string& domain) {
  if (address.find('<') != std::string::npos) return address;
  std::string text;
  for (char c : address) {
    if (static_cast<unsigned char>(c) > 0x20) text.push_back(c);
  }
  const size_t at = text.find('@');
  const size_t colon = text.find(':');
  const bool hasScheme = at != std::string::npos ? (colon != std::string::npos && colon < at)
                                                  : colon != std::string::npos;
  // Appended piece by piece: GCC 12 at -O3 takes "<" + std::string(...)
  // for an overlapping copy (-Wrestrict).
  std::string normalised = "<";
  if (!hasScheme) normalised += "sip:";
  normalised += text;
  if (at == std::string::npos) normalised.append("@").append(domain);
  normalised += '>';
  return CutText(normalised);
}

std::string CalledUserOf(const SipMessage& invite) {
  std::string target(ParseUri(invite.requestUri).params.Get("target"));
  const NameAddress to = ParseNameAddress(Header(invite, "To", "t"));
  if (target.empty()) target = std::string(ParseUri(to.uri).params.Get("target"));
  if (target.empty()) target = to.uri;
  return CutText(UserOf(target));
}

// ------------------------------------------------------------ construction

Line::Line(LineServices services, const LineAccount& account)
    : WorkerThread(services.transport.clock()),
      MessageWindow(services.gui),
      services_(std::move(services)),
      account_(account),
      rtp_(RtpSessionContext{services_.transport.clock(), services_.settings, services_.transport.log(),
                             services_.sessionIds, services_.rtpMapper, services_.trace,
                             services_.localAddress}),
      playbackPump_(services_.transport.clock(), services_.gui),
      recorderPump_(services_.transport.clock(), services_.gui) {
  playbackPump_.SetListener(this, kPlaybackCookie);
  recorderPump_.SetListener(this, kRecorderCookie);
  rtp_.SetDigitsSentTarget(this);
  services_.host.AddLine(this);
  fromValue_ = FromValueOf(account_);
  addressOfRecord_ = CutText("sip:" + account_.user + "@" + account_.domain);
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
  WorkerThread::Stop(kStopTimeoutMs);
  StopMedia();
  rtp_.SetDigitsSentTarget(nullptr);
  rtp_.Stop();
  if (dialog_) services_.closer.CloseDialog(std::move(dialog_));
}

void Line::SetEvents(LineEvents* events) { events_ = events ? events : &defaultEvents_; }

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

// ------------------------------------------------------------ commands

void Line::SetCommand(int command) {
  command_.store(command);
  commandEvent_.Set();
}

void Line::ClearCommand() {
  command_.store(kCommandNone);
  commandEvent_.Reset();
}

bool Line::Answer() {
  if (shownState_.load() != kLineRinging) return false;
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
  return StartCall(intercom ? kOutgoingIntercomCall : kOutgoingCall, NormaliseDialAddress(address, account_.domain),
                   nullptr);
}

void Line::Transfer(const std::string& address) {
  Logger& log = services_.transport.log();
  log.LogPair("Transferring sip call to: ", address, kLogInformation);
  Clock& clock = services_.transport.clock();
  const int64_t until = clock.NowMs() + kTransferPendingWaitMs;
  while (command_.load() == kCommandBlindTransfer && !IsStopRequested() && clock.NowMs() < until) {
    clock.Sleep(10);
  }
  CheckDialAddress(log, address, account_.domain, "Specify a server for this line in Settings.");
  {
    std::lock_guard<std::mutex> guard(lock_);
    transferTarget_ = NormaliseDialAddress(address, account_.domain);
  }
  SetCommand(kCommandBlindTransfer);
}

void Line::SendDigits(const std::string& digits) {
  digitsPending_.store(true);
  digitsSent_.store(false);
  rtp_.QueueDigits(digits);
}

void Line::DigitsSent() {
  if (!digitsPending_.load()) return;
  digitsSent_.store(true);
  Notify();
}

// ------------------------------------------------------------ starting a call

bool Line::OfferIncomingCall(SipMessage& invite) {
  return StartCall(kIncomingCall, std::string(Header(invite, "From", "f")), &invite);
}

bool Line::StartCall(int kind, const std::string& address, SipMessage* invite) {
  std::lock_guard<std::mutex> guard(lock_);
  // Busy while a call runs, and until the GUI thread has handled the end of
  // the last one.
  if (state_.load() != kLineIdle || shownState_.load() != kLineIdle) return false;
  // A call that can never connect does not ring: taken here and refused.
  if (invite && RefuseOfferWithoutCommonCodec(services_.transport, *invite)) return true;
  WorkerThread::Stop(kStopTimeoutMs);
  ClearCommand();
  pendingInvite_.reset();
  holdRequested_.store(false);
  joinPartner_.store(nullptr);

  const NameAddress remote = ParseNameAddress(address);
  remoteNumber_ = CutText(ParseUri(remote.uri).user);
  remoteName_ = remote.displayName.empty() ? remoteNumber_ : CutText(remote.displayName);
  calledUser_ = invite ? CalledUserOf(*invite) : account_.user;

  ringsSignalled_ = 0;
  ringNumber_.store(1);
  if (invite) {
    std::string_view mode = HeaderFull(*invite, "Answer-Mode");
    if (mode.empty()) mode = HeaderFull(*invite, "Priv-Answer-Mode");
    autoAnswer_.store(EqualsNoCase(mode, "Auto"));
    pendingInvite_ = std::move(*invite);
    dialog_ = NewIncomingDialog(services_.transport, *pendingInvite_, Account());
  } else {
    autoAnswer_.store(false);
    dialog_ = NewOutgoingDialog(services_.transport, address, Account());
  }
  shownState_.store(6);
  state_.store(kind);
  Notify();
  WorkerThread::Start(platform::kPriorityBelowNormal);
  return true;
}

DialogAccount Line::Account() {
  return DialogAccount{fromValue_, account_.user, account_.authId, account_.password, account_.server};
}

SdpSettings Line::ReadSdpSettings() { return telvano::ReadSdpSettings(services_.settings); }

std::string Line::OptionsOffer() { return MakeOptionsOffer(services_.sessionIds, ReadSdpSettings()); }

int64_t Line::RingLimitMs() {
  return RingLimitForSetting(services_.settings.Read(setting::kRingTimeout));
}

void Line::SetState(int state) {
  state_.store(state);
  Notify();
}

void Line::SetRingNumber(int ring) {
  ringNumber_.store(ring);
  Notify();
}

// ------------------------------------------------------------ call thread

void Line::Run() {
  Logger& log = services_.transport.log();
  const int kind = state_.load();
  if (kind == kLineRinging && pendingInvite_ && dialog_) AnswerRequest(*dialog_, *pendingInvite_, 180, "Ringing");
  rtp_.OpenPorts(StopContext{clock(), &stopEvent()});
  if (kind == kLineRinging) {
    const bool answered = RingAndAnswer(*this);
    pendingInvite_.reset();
    if (answered) RunEstablishedCall(*this);
  } else {
    if (PlaceCall(*this, kind == kLineIntercomCalling, {}, true)) {
      log.Log("Call answered", kLogInformation);
      RunEstablishedCall(*this);
    }
  }
  log.Log("Call has disconnected", kLogInformation);
  if (dialog_) services_.closer.CloseDialog(std::move(dialog_));
  SetState(kLineIdle);
  handOverEvent_.Set();
  handOverRequested_.store(false);
}

void Line::HandOverDialog(std::unique_ptr<Dialog> dialog) {
  {
    std::lock_guard<std::mutex> guard(handOverLock_);
    handOverSlot_ = std::move(dialog);
  }
  handOverEvent_.Set();
}

std::unique_ptr<Dialog> Line::RequestDialog(int64_t timeoutMs) {
  if (state_.load() != kLineConnected) return nullptr;
  handOverEvent_.Reset();
  handOverRequested_.store(true);
  SetCommand(kCommandGiveDialog);
  handOverEvent_.Wait(services_.transport.clock(), timeoutMs);
  std::lock_guard<std::mutex> guard(handOverLock_);
  return std::move(handOverSlot_);
}

// ------------------------------------------------------------ GUI thread

void Line::OnNotify() {
  const int state = state_.load();
  if (state != shownState_.load()) {
    if (state == kLineIdle) {
      StopMedia();
      rtp_.Stop();
      // From here on the Line takes a new call; the controller hears the end
      // of this one first.
      shownState_.store(kLineIdle);
      events_->OnCallEnded();
    } else {
      shownState_.store(state);
      if (state == kLineRinging) ringNumber_.store(std::max(ringNumber_.load(), 1));
      if (state == kLineConnected) events_->OnCallConnected();
    }
  }
  if (shownState_.load() == kLineRinging && command_.load() != kCommandAnswer &&
      ringsSignalled_ < ringNumber_.load()) {
    ++ringsSignalled_;
    services_.transport.log().LogFormat("Ring %d", ringsSignalled_);
    if (events_->OnRing(ringsSignalled_)) {
      Answer();
      return;
    }
  }
  if (digitsPending_.load() && digitsSent_.load()) {
    digitsPending_.store(false);
    digitsSent_.store(false);
    events_->OnDigitsSent();
  }
}

void Line::ShowEndedCall() {
  // What the pending notification would do; when it runs later it finds
  // nothing left to report.
  if (state_.load() == kLineIdle && shownState_.load() != kLineIdle) OnNotify();
}

// ------------------------------------------------------------ media hooks

void Line::StopPlayback() {
  playing_ = false;
  playbackPump_.Stop();
  playbackSource_ = AudioSourceRef();
}

void Line::StopMedia() {
  playing_ = false;
  recording_ = 0;
  playbackPump_.Stop();
  recorderPump_.Stop();
  playbackSource_ = AudioSourceRef();
}

void Line::PlayIntoCall(AudioSourceRef source) {
  StopMedia();
  playing_ = true;
  playbackSource_ = source;
  if (!playbackPump_.Start(source, rtp_.CreateSender(false))) {
    playing_ = false;
    playbackSource_ = AudioSourceRef();
    events_->OnPlaybackFailed();
  }
}

void Line::SeekPlayback(int64_t ms) {
  if (!playing_ || !playbackPump_.IsActive()) return;
  AudioSourceRef& source = playbackSource_;
  const int rate = source->sampleRate();
  int64_t target = source->Position() + MsToFrames(ms, rate);
  target = std::min(target, source->End() - MsToFrames(kSeekEndMarginMs, rate));
  playbackPump_.Seek(std::max<int64_t>(target, 0));
}

bool Line::StartRecorder(AudioSinkRef sink, int flags, int64_t lengthMs) {
  const int64_t quiet = lengthMs > 6399 ? 6000 : (lengthMs < 800 ? 400 : lengthMs - 400);
  lastVoiceTime_ = services_.transport.clock().NowMs() + 5000;
  recordingGap_ = lengthMs > 6399 ? lengthMs - 6000 : 400;
  recorderResumed_ = false;
  recorderPaused_ = false;
  // The low byte of the flags is the start threshold in dB (a signed byte).
  const int threshold = static_cast<int8_t>(static_cast<uint8_t>(flags & 0xff));
  AudioSourceRef received = rtp_.ReceivedAudio();
  AudioSourceRef adapted = AdaptSource(received, sink->sampleRate(), sink->channels());
  return recorderPump_.Start(adapted, sink, 0, threshold, quiet);
}

void Line::StartGatedRecording(AudioSinkRef sink, int format, int flags, int64_t lengthMs) {
  (void)format;  // the sink carries the recording's format
  StopMedia();
  recording_ = 1;
  if (!StartRecorder(sink, flags, lengthMs)) {
    recording_ = 0;
    HangUp();
  }
}

void Line::StartMonoRecording(AudioSinkRef sink, int channel, int flags, int64_t lengthMs) {
  StopMedia();
  if (lengthMs <= 0) {
    lengthMs = kMonoDefaultLengthMs;
    flags = kMonoDefaultFlags;
  }
  if (channel <= 0) {
    events_->OnMonoRecordingStopped();
    return;
  }
  recording_ = 2;
  if (!StartRecorder(sink, flags, lengthMs)) {
    recording_ = 0;
    HangUp();
  }
}

AudioSinkRef Line::TakeSender() {
  StopPlayback();
  return rtp_.CreateSender(false);
}

AudioSinkRef Line::TakeSenderForMicrophone() {
  StopPlayback();
  return rtp_.CreateSender(true);
}

AudioSourceRef Line::TakeReceivedAudio() {
  recording_ = 0;
  recorderPump_.Stop();
  return rtp_.ReceivedAudio();
}

bool Line::IsGatedRecording() { return recording_ == 1 && recorderPump_.IsActive(); }

// ------------------------------------------------------------ pump listeners

void Line::Stopped(int cookie) {
  if (cookie == kPlaybackCookie) {
    if (!playing_) return;
    playing_ = false;
    playbackSource_ = AudioSourceRef();
    events_->OnPlaybackFailed();
    return;
  }
  const int was = recording_;
  recording_ = 0;
  if (was == 1) events_->OnRecordingStopped();
  if (was == 2) events_->OnMonoRecordingStopped();
}

// The recorder recording again after a pause: a Recording report that
// follows a Paused one.
void Line::Recording(int cookie) {
  if (cookie == kRecorderCookie && recorderPaused_) recorderResumed_ = true;
}

void Line::Paused(int cookie) {
  if (cookie != kRecorderCookie) return;
  recorderPaused_ = true;
  recorderResumed_ = false;
}

void Line::Position(int64_t ms, int cookie) {
  if (cookie == kPlaybackCookie) {
    events_->OnPlaybackPosition(ms);
  } else if (recording_ == 1) {
    events_->OnRecordingPosition(ms);
  }
}

void Line::Levels(const AudioLevels& levels, int cookie) {
  if (cookie == kPlaybackCookie) {
    events_->OnPlaybackLevels(levels);
    return;
  }
  if (recording_ == 0) return;
  const int64_t now = services_.transport.clock().NowMs();
  if (recorderResumed_ && !recorderPump_.IsPaused()) {
    lastVoiceTime_ = now;
  } else if (now - lastVoiceTime_ > recordingGap_) {
    recorderPump_.Stop();
    return;
  }
  if (recording_ == 1) events_->OnRecordingLevel(levels.level[0]);
}

}  // namespace telvano::sip
