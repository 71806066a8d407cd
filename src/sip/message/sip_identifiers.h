#pragma once
// Call-IDs, tags and branches. The counters live in this object, which the
// engine creates once per process and passes to whoever makes identifiers;
// each counter advances atomically, so any thread may call these.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace telvano::sip {

class SipIdentifiers {
 public:
  // calendarSeconds: the calendar time at start-up (first Call-ID counter);
  // tickMs: milliseconds since system start (tags count from it modulo 10000);
  // computerName is escaped once here.
  SipIdentifiers(int64_t calendarSeconds, uint32_t tickMs, uint32_t processId, std::string_view computerName);

  // "%d-%d-%s@%s": counter, process id, escaped computer name, public address.
  std::string NewCallId(std::string_view publicAddress);
  // "%d": counter.
  std::string NewTag();
  // "z9hG4bK%d%d": counter, then the process id.
  std::string NewBranch();

 private:
  std::atomic<uint32_t> callIdCounter_;
  std::atomic<uint32_t> tagCounter_;
  std::atomic<uint32_t> branchCounter_{0};
  uint32_t processId_;
  std::string computerName_;
};

}  // namespace telvano::sip
