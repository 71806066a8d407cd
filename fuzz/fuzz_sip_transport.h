#pragma once
// A SIP transport without a socket for the targets that run dialogs and
// call flows: it keeps what was sent, answers repeats from a real
// retransmission cache and routes injected messages to its dialogs as the
// engine does. Its clock never makes a thread wait: each wait jumps time a
// minute ahead, past every time-out of the flows, so a flow that waits for
// a message that is not queued moves on at once. Names resolve only when
// they are dotted addresses; nothing reaches the network.
#include <atomic>
#include <cstdio>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "foundation/activity_log.h"
#include "foundation/clock.h"
#include "foundation/sip_trace.h"
#include "sip/message/sip_identifiers.h"
#include "sip/retransmission_cache.h"
#include "sip/transport.h"

namespace telvano::fuzz {

class JumpingClock final : public Clock {
 public:
  int64_t NowMs() override { return now_.load(); }
  int64_t WallSeconds() override { return 1767225600 + now_.load() / 1000; }
  LocalTime ToLocal(int64_t) override { return LocalTime{}; }
  void WaiterBlocking(Waiter*) override { now_ += 60000; }

 private:
  std::atomic<int64_t> now_{1000000};
};

class FuzzTransport final : public sip::SipTransport {
 public:
  FuzzTransport() : identifiers_(1767225600, 1234, 42, "pc"), log_(clock_, "/dev/null"), trace_(clock_, "/dev/null"),
                    cache_(1, 2) {}

  // Called for every datagram sent, after it is recorded.
  std::function<void(const std::string&)> onSend;

  void SendPacket(std::string_view bytes, sip::Endpoint) override {
    sent.emplace_back(bytes);
    if (onSend) onSend(sent.back());
  }
  void SendAnswer(std::string_view bytes, sip::Endpoint destination, const sip::SipMessage& received) override {
    cache_.Store(received, bytes, destination, clock_.NowMs());
    SendPacket(bytes, destination);
  }
  bool AnswerRepeat(const sip::SipMessage& message) override {
    return cache_.Check(message, clock_.NowMs()).result != sip::CacheLookup::kMiss;
  }
  void RegisterDialog(sip::DialogEndpoint* dialog) override { dialogs_.push_front(dialog); }
  void UnregisterDialog(sip::DialogEndpoint* dialog) override { dialogs_.remove(dialog); }
  sip::SipIdentifiers& identifiers() override { return identifiers_; }
  Clock& clock() override { return clock_; }
  ActivityLog& log() override { return log_; }
  SipTrace& trace() override { return trace_; }

  std::optional<sip::Endpoint> ResolveHost(std::string_view host, uint16_t port) override {
    unsigned a, b, c, d;
    char rest;
    const std::string h(host);
    if (std::sscanf(h.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255) {
      return std::nullopt;
    }
    return sip::Endpoint{(a << 24) | (b << 16) | (c << 8) | d, port};
  }
  std::optional<sip::Endpoint> ResolveSipHost(std::string_view host, uint16_t port) override {
    const size_t colon = host.find(':');
    return ResolveHost(host.substr(0, colon), port);
  }
  bool IsPrivateAddress(uint32_t address) override { return (address >> 24) == 127 || (address >> 24) == 10; }
  Local PrivateAddress() override { return {"127.0.0.1", 5069}; }
  Local PublicAddress() override { return {"203.0.113.5", 5069}; }
  void LogError(std::string_view text) override { log_.Log(text, kLogError); }

  // Routes a message to the first dialog that takes it; false when none does.
  bool Inject(sip::SipMessage message) {
    for (sip::DialogEndpoint* d : dialogs_) {
      if (d->TakesMessage(message)) {
        d->Enqueue(std::move(message));
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> sent;

 private:
  JumpingClock clock_;
  sip::SipIdentifiers identifiers_;
  ActivityLog log_;
  SipTrace trace_;
  sip::RetransmissionCache cache_;
  std::list<sip::DialogEndpoint*> dialogs_;
};

}  // namespace telvano::fuzz
