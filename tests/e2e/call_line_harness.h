#pragma once
// A Line reduced to what the call flows need, over a real SIP engine bound
// to 127.0.0.1 with the real dialog closer: one call at a time on a call
// thread of its own that runs the flows the way the phone's Line does
// (180 first for an incoming call, ringing and answering or placing the
// call, the established call, then the dialog to the closer and back to
// idle). No RTP socket is opened; the announced media port is only written
// into the SDP.
//
// The test drives it from its own thread with the Line's commands and
// reads its state, rings and log through thread-safe accessors.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/activity_log.h"
#include "foundation/clock.h"
#include "foundation/home_paths.h"
#include "foundation/settings_store.h"
#include "media/media_description.h"
#include "net/public_address.h"
#include "net/stun.h"
#include "sip/call/call_flows.h"
#include "sip/call/call_line.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/engine/sip_engine.h"
#include "sip/sdp/session_description.h"
#include "support/test_env.h"

namespace telvano::test {

class HarnessLine final : public sip::CallLine, public sip::LineEndpoint {
 public:
  HarnessLine(sip::SipEngine& engine, sip::DialogCloser& closer, std::string user, uint16_t mediaPort)
      : engine_(engine), closer_(closer), user_(std::move(user)) {
    account_.fromValue = "\"Alice\" <sip:" + user_ + "@127.0.0.1>";
    account_.localUser = user_;
    account_.authId = user_;
    account_.password = "secret";
    local_ = LocalMediaAddress{"127.0.0.1", mediaPort, "127.0.0.1", mediaPort};
  }
  ~HarnessLine() override { StopThread(); }

  // The account's password (before a call starts).
  void SetPassword(const std::string& password) { account_.password = password; }

  // Places a call to `target` (a name-address), as Dial after its checks.
  bool Dial(const std::string& target) {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != sip::kLineIdle) return false;
    StopThread();
    ClearCommand();
    hold_ = false;
    dialog_ = sip::NewOutgoingDialog(engine_, target, account_);
    BeginCall(sip::kLineCalling);
    return true;
  }

  // The GUI thread's commands.
  void Answer() { Give(sip::kCommandAnswer); }
  void HangUp() { Give(sip::kCommandHangUp); }
  void SetHold(bool hold) {
    hold_ = hold;
    Give(sip::kCommandHoldChanged);
  }

  // LineEndpoint (engine thread, under its lines lock).
  std::string UserName() const override { return user_; }
  bool OfferIncomingCall(sip::SipMessage& invite) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != sip::kLineIdle) return false;
    StopThread();
    ClearCommand();
    hold_ = false;
    pendingInvite_ = std::move(invite);
    dialog_ = sip::NewIncomingDialog(engine_, *pendingInvite_, account_);
    BeginCall(sip::kLineRinging);
    return true;
  }
  bool IsIdle() const override { return state_ == sip::kLineIdle; }

  // Test side: waits in real time (bounded) for a condition on the Line.
  bool WaitForState(int state, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(watch_);
    return changed_.wait_for(lock, limit, [&] { return state_ == state; });
  }
  bool WaitForRing(int ring, std::chrono::milliseconds limit = std::chrono::milliseconds(6000)) {
    std::unique_lock<std::mutex> lock(watch_);
    return changed_.wait_for(lock, limit, [&] { return ringNumber_ >= ring; });
  }
  // Waits for the current call to be over (the call thread ended).
  bool WaitCallOver(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock<std::mutex> lock(watch_);
    return changed_.wait_for(lock, limit, [&] { return callOver_; });
  }
  std::vector<int> States() {
    std::lock_guard<std::mutex> guard(watch_);
    return states_;
  }
  std::vector<int> Rings() {
    std::lock_guard<std::mutex> guard(watch_);
    return rings_;
  }
  int state() const { return state_; }
  int mediaApplied() const { return mediaApplied_; }
  int mediaStarted() const { return mediaStarted_; }
  // Whether the flow that set the call up succeeded.
  bool callUp() const { return callUp_; }
  // Copy of the negotiated description once the call is over.
  MediaDescription media() {
    std::lock_guard<std::mutex> guard(watch_);
    return mediaCopy_;
  }

  // CallLine (call thread).
  sip::SipTransport& transport() override { return engine_; }
  sip::DialogCloser& closer() override { return closer_; }
  std::unique_ptr<sip::Dialog>& dialog() override { return dialog_; }
  sip::DialogAccount Account() override { return account_; }
  const sip::SipMessage* PendingInvite() override { return pendingInvite_ ? &*pendingInvite_ : nullptr; }
  void SetState(int state) override {
    std::lock_guard<std::mutex> guard(watch_);
    state_ = state;
    states_.push_back(state);
    changed_.notify_all();
  }
  void SetRingNumber(int ring) override {
    std::lock_guard<std::mutex> guard(watch_);
    ringNumber_ = ring;
    rings_.push_back(ring);
    changed_.notify_all();
  }
  int Command() override { return command_.load(); }
  void ClearCommand() override {
    command_ = sip::kCommandNone;
    commandEvent_.Reset();
  }
  Event& CommandEvent() override { return commandEvent_; }
  Event& StopEvent() override { return stop_; }
  bool HoldRequested() override { return hold_.load(); }
  void HoldRefused(bool hold) override { hold_.compare_exchange_strong(hold, !hold); }
  bool HandOverRequested() override { return false; }
  void HandOverDialog(std::unique_ptr<sip::Dialog> dialog) override { closer_.CloseDialog(std::move(dialog)); }
  MediaDescription& Media() override { return media_; }
  LocalMediaAddress LocalMedia() override { return local_; }
  SdpSettings ReadSdpSettings() override { return SdpSettings{}; }
  void ApplyMedia() override { ++mediaApplied_; }
  void StartMedia() override { ++mediaStarted_; }
  std::string OptionsOffer() override { return MakeOffer(media_, local_, false, SdpSettings{}); }

 private:
  void Give(int command) {
    command_ = command;
    commandEvent_.Set();
  }

  // Under lock_: the thread of the previous call has ended by itself (its
  // last step sets the state to idle), so joining it is quick.
  void StopThread() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
    stop_.Reset();
  }

  void BeginCall(int kind) {
    {
      std::lock_guard<std::mutex> guard(watch_);
      callOver_ = false;
      ringNumber_ = 1;
      states_.clear();
      rings_.clear();
      callUp_ = false;
      mediaApplied_ = 0;
      mediaStarted_ = 0;
      media_ = MediaDescription{};
      state_ = kind;
      states_.push_back(kind);
    }
    thread_ = std::thread([this, kind] { CallThread(kind); });
  }

  void CallThread(int kind) {
    Logger& log = engine_.log();
    if (kind == sip::kLineRinging) {
      sip::AnswerRequest(*dialog_, *pendingInvite_, 180, "Ringing");
      bool answered = sip::RingAndAnswer(*this);
      pendingInvite_.reset();
      callUp_ = answered;
      if (answered) sip::RunEstablishedCall(*this);
    } else {
      bool answered = sip::PlaceCall(*this, kind == sip::kLineCallingIntercom, {}, true);
      callUp_ = answered;
      if (answered) {
        log.Log("Call answered", kLogInformation);
        sip::RunEstablishedCall(*this);
      }
    }
    log.Log("Call has disconnected", kLogInformation);
    closer_.CloseDialog(std::move(dialog_));
    std::lock_guard<std::mutex> guard(watch_);
    mediaCopy_ = media_;
    state_ = sip::kLineIdle;
    states_.push_back(sip::kLineIdle);
    callOver_ = true;
    changed_.notify_all();
  }

  sip::SipEngine& engine_;
  sip::DialogCloser& closer_;
  std::string user_;
  sip::DialogAccount account_;
  LocalMediaAddress local_;

  std::mutex lock_;  // the Line's lock: starting a call
  std::thread thread_;
  Event stop_{Event::Mode::kManualReset};
  Event commandEvent_{Event::Mode::kManualReset};
  std::atomic<int> command_{0};
  std::atomic<bool> hold_{false};
  std::unique_ptr<sip::Dialog> dialog_;
  std::optional<sip::SipMessage> pendingInvite_;
  MediaDescription media_;
  std::atomic<int> mediaApplied_{0};
  std::atomic<int> mediaStarted_{0};
  std::atomic<bool> callUp_{false};

  std::mutex watch_;  // what the test reads
  std::condition_variable changed_;
  std::atomic<int> state_{0};
  int ringNumber_ = 0;
  std::vector<int> states_;
  std::vector<int> rings_;
  bool callOver_ = true;  // no call yet
  MediaDescription mediaCopy_;
};

// The engine on a free loopback port with its dialog closer and one Line
// for the user "alice"; the activity log's status entries are readable.
class CallHarness {
  struct QuietStatusList final : StatusList {
    void OnStatusAdded() override {}
  };

 public:
  CallHarness()
      : settings_(HomePaths::Under(home_.path())), log_(clock_, home_ / "Logs"), port_(FreeUdpPort()) {
    settings_.WriteUserInt("SIP", "Port", port_);
    settings_.WriteUserInt("SIP", "STUN", 0);
    log_.AttachStatusList(&statusList_);
    engine_ = std::make_unique<sip::SipEngine>(
        sip::SipEngineServices{clock_, settings_, log_, sessionIds_, stun_, noGateway_, "127.0.0.1"});
    closer_ = std::make_unique<sip::DialogCloser>(*engine_);
    engine_->SetDialogCloser(closer_.get());
    line_ = std::make_unique<HarnessLine>(*engine_, *closer_, "alice", static_cast<uint16_t>(FreeEvenUdpPortPair()));
    engine_->AddLine(line_.get());
    engine_->Start();
    ready_ = engine_->readyEvent().Wait(clock_, 5000) && engine_->BoundPort() == port_;
  }
  ~CallHarness() {
    line_->HangUp();
    line_->WaitCallOver(std::chrono::milliseconds(3000));
    engine_->RemoveLine(line_.get());
    line_.reset();
    engine_->Stop();
    closer_.reset();
    engine_.reset();
    log_.DetachStatusList();
  }

  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  HarnessLine& line() { return *line_; }
  sip::DialogCloser& closer() { return *closer_; }
  const TempDir& dir() const { return home_; }

  std::vector<std::string> LogTexts() {
    std::vector<std::string> out;
    for (const StatusEntry& e : log_.StatusEntries()) out.push_back(e.text);
    return out;
  }
  bool Logged(const std::string& text) {
    for (const std::string& t : LogTexts()) {
      if (t == text) return true;
    }
    return false;
  }
  // The closer has sent every BYE and CANCEL it had to (bounded real wait).
  bool CloserIdle(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return WaitUntil([&] { return closer_->idleEvent().IsSet(); }, limit);
  }

 private:
  TempDir home_;
  SystemClock clock_;
  SettingsStore settings_;
  ActivityLog log_;
  QuietStatusList statusList_;
  SessionIdCounter sessionIds_;
  StunClientState stun_;
  NoGatewayPortMapper noGateway_;
  int port_;
  std::unique_ptr<sip::SipEngine> engine_;
  std::unique_ptr<sip::DialogCloser> closer_;
  std::unique_ptr<HarnessLine> line_;
  bool ready_ = false;
};

}  // namespace telvano::test
