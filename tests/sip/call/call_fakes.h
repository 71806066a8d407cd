#pragma once
// A SipTransport without a socket and a Line without threads of its own, for
// the dialog and call-flow tests. The transport records every datagram sent
// (with the manual clock's time), answers repeats from a real retransmission
// cache, and routes injected messages to registered dialogs the way the
// engine's receive path does.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "foundation/clock.h"
#include "foundation/sip_trace.h"
#include "sip/call/call_flows.h"
#include "sip/call/call_line.h"
#include "sip/dialog/dialog.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/message/sip_identifiers.h"
#include "sip/retransmission_cache.h"
#include "sip/sdp/session_description.h"
#include "sip/transport.h"
#include "support/memory_log.h"
#include "support/test_env.h"

namespace telvano::sip::test {

inline constexpr Endpoint kPeer{0x7f000001, 5060};  // 127.0.0.1:5060

struct SentDatagram {
  std::string text;
  Endpoint destination;
  int64_t at = 0;  // manual clock time
  std::string Method() const { return text.substr(0, text.find(' ')); }
  std::optional<SipMessage> Parsed() const { return Parse(text); }
};

class FakeTransport final : public SipTransport {
 public:
  explicit FakeTransport(ManualClock& clock)
      : clock_(clock),
        identifiers_(1767225600, 1234, 4321, "pc"),
        trace_(clock, dir_.path()),
        cache_(1, 2) {}

  void SendPacket(std::string_view bytes, Endpoint destination) override {
    std::lock_guard<std::mutex> guard(mutex_);
    sent_.push_back(SentDatagram{std::string(bytes), destination, clock_.NowMs()});
    changed_.notify_all();
  }
  void SendAnswer(std::string_view bytes, Endpoint destination, const SipMessage& received) override {
    SendPacket(bytes, destination);
    std::lock_guard<std::mutex> guard(cacheMutex_);
    cache_.Store(received, bytes, destination, clock_.NowMs());
  }
  bool AnswerRepeat(const SipMessage& message) override {
    CacheLookup found;
    std::string packet;
    {
      std::lock_guard<std::mutex> guard(cacheMutex_);
      found = cache_.Check(message, clock_.NowMs());
      if (found.result == CacheLookup::kResend) packet = std::string(found.packet);
    }
    if (found.result == CacheLookup::kResend) SendPacket(packet, found.destination);
    return found.result != CacheLookup::kMiss;
  }
  void RegisterDialog(DialogEndpoint* dialog) override {
    std::lock_guard<std::mutex> guard(dialogsMutex_);
    dialogs_.push_front(dialog);
  }
  void UnregisterDialog(DialogEndpoint* dialog) override {
    std::lock_guard<std::mutex> guard(dialogsMutex_);
    dialogs_.remove(dialog);
  }
  SipIdentifiers& identifiers() override { return identifiers_; }
  Clock& clock() override { return clock_; }
  Logger& log() override { return log_; }
  SipTrace& trace() override { return trace_; }

  std::optional<Endpoint> ResolveHost(std::string_view host, uint16_t port) override {
    unsigned a, b, c, d;
    std::string h(host);
    if (std::sscanf(h.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return std::nullopt;
    return Endpoint{(a << 24) | (b << 16) | (c << 8) | d, port};
  }
  std::optional<Endpoint> ResolveSipHost(std::string_view host, uint16_t port) override {
    return ResolveHost(host, port);
  }
  bool IsPrivateAddress(uint32_t address) override { return (address >> 24) == 127 || (address >> 24) == 10; }
  Local PrivateAddress() override { return {"127.0.0.1", 5069}; }
  Local PublicAddress() override { return {"203.0.113.5", 5069}; }
  void LogError(std::string_view text) override { log_.Log(text, kLogError); }

  // Parses `text`, stamps the source and routes it as the engine would;
  // false when no dialog took it.
  bool Inject(const std::string& text, Endpoint source = kPeer) {
    std::optional<SipMessage> message = Parse(text);
    if (!message) return false;
    message->source = source;
    std::lock_guard<std::mutex> guard(dialogsMutex_);
    for (DialogEndpoint* d : dialogs_) {
      if (d->TakesMessage(*message)) {
        d->Enqueue(std::move(*message));
        return true;
      }
    }
    return false;
  }

  std::vector<SentDatagram> Sent() {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_.size();
  }
  // Waits (real time, bounded) until at least `count` datagrams were sent.
  bool WaitSent(size_t count, int64_t realMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return sent_.size() >= count; });
  }
  SentDatagram At(size_t i) {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_.at(i);
  }
  // The sent datagrams starting with `startLine` (e.g. "INVITE ", "SIP/2.0 180").
  std::vector<SentDatagram> SentStarting(const std::string& startLine) {
    std::vector<SentDatagram> out;
    for (const SentDatagram& d : Sent()) {
      if (d.text.rfind(startLine, 0) == 0) out.push_back(d);
    }
    return out;
  }
  size_t DialogCount() {
    std::lock_guard<std::mutex> guard(dialogsMutex_);
    return dialogs_.size();
  }
  std::vector<std::string> LogTexts() { return log_.Texts(); }
  bool Logged(const std::string& text) { return log_.Contains(text); }

 private:
  ManualClock& clock_;
  telvano::test::TempDir dir_;
  SipIdentifiers identifiers_;
  telvano::test::MemoryLog log_;
  SipTrace trace_;
  std::mutex cacheMutex_;
  RetransmissionCache cache_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SentDatagram> sent_;
  std::mutex dialogsMutex_;
  std::list<DialogEndpoint*> dialogs_;
};

// A peer's response to a datagram this side sent, with the peer's tag.
inline std::string ResponseTo(const std::string& sentRequest, int status, const std::string& reason,
                              const std::string& extraHeaders = {}, const std::string& sdp = {},
                              const std::string& peerTag = "peer1") {
  std::optional<SipMessage> request = Parse(sentRequest);
  std::string text = BuildResponse(*request, status, reason, status == 100 ? "" : peerTag, {}, false,
                                   sdp.empty() ? std::string_view() : "application/sdp", sdp);
  if (!extraHeaders.empty()) {
    size_t end = text.find("Content-");
    text.insert(end, extraHeaders);
  }
  return text;
}

inline constexpr const char* kPeerSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";

// A Line whose fields the test reads and writes directly.
class TestLine final : public CallLine {
 public:
  TestLine(FakeTransport& transport, DialogCloser& closer) : transport_(transport), closer_(closer) {
    account_.fromValue = "\"Alice\" <sip:alice@127.0.0.1>";
    account_.localUser = "alice";
    account_.authId = "alice";
    account_.password = "secret";
    local_ = LocalMediaAddress{"127.0.0.1", 8000, "127.0.0.1", 8000};
  }

  SipTransport& transport() override { return transport_; }
  DialogCloser& closer() override { return closer_; }
  std::unique_ptr<Dialog>& dialog() override { return dialog_; }
  DialogAccount Account() override { return account_; }
  const SipMessage* PendingInvite() override { return pendingInvite_ ? &*pendingInvite_ : nullptr; }
  void SetState(int state) override { state_ = state; states.push_back(state); }
  void SetRingNumber(int ring) override { ringNumber = ring; }
  int Command() override { return command_.load(); }
  void ClearCommand() override {
    command_ = kCommandNone;
    commandEvent_.Reset();
  }
  Event& CommandEvent() override { return commandEvent_; }
  Event& StopEvent() override { return stop_; }
  bool HoldRequested() override { return hold_.load(); }
  void HoldRefused(bool hold) override { hold_.compare_exchange_strong(hold, !hold); }
  bool HandOverRequested() override { return false; }
  void HandOverDialog(std::unique_ptr<Dialog> dialog) override { handedOver = std::move(dialog); }
  MediaDescription& Media() override { return media_; }
  LocalMediaAddress LocalMedia() override { return local_; }
  SdpSettings ReadSdpSettings() override { return SdpSettings{}; }
  void ApplyMedia() override { ++mediaApplied; }
  void StartMedia() override { ++mediaStarted; }
  std::string OptionsOffer() override { return "v=0\r\n"; }

  // Test side.
  void Give(int command) {
    command_ = command;
    commandEvent_.Set();
  }
  void SetHold(bool hold) {
    hold_ = hold;
    Give(kCommandHoldChanged);
  }
  void SetPendingInvite(const std::string& text) {
    pendingInvite_ = Parse(text);
    pendingInvite_->source = kPeer;
  }
  int state() const { return state_.load(); }

  std::atomic<int> ringNumber{0};
  std::atomic<int> mediaApplied{0};
  std::atomic<int> mediaStarted{0};
  std::vector<int> states;  // call thread only while it runs
  std::unique_ptr<Dialog> handedOver;
  DialogAccount account_;

 private:
  FakeTransport& transport_;
  DialogCloser& closer_;
  std::unique_ptr<Dialog> dialog_;
  std::optional<SipMessage> pendingInvite_;
  std::atomic<int> state_{0};
  std::atomic<int> command_{0};
  std::atomic<bool> hold_{false};
  Event commandEvent_{Event::Mode::kManualReset};
  Event stop_{Event::Mode::kManualReset};
  MediaDescription media_;
  LocalMediaAddress local_;
};

// Runs a flow on a thread of its own, as the Line's call thread would.
class FlowThread {
 public:
  template <class F>
  explicit FlowThread(F body) : thread_([this, body]() mutable {
      result_ = body();
      done_ = true;
    }) {}
  ~FlowThread() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_.load(); }
  // Waits (real time, bounded) for the flow to end; its result.
  std::optional<int> Join(int64_t realMs = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done_) return std::nullopt;
    thread_.join();
    return result_;
  }

 private:
  std::atomic<bool> done_{false};
  int result_ = -1;
  std::thread thread_;
};

}  // namespace telvano::sip::test
