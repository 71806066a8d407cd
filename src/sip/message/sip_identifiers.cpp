#include "sip/message/sip_identifiers.h"

#include "sip/message/sip_format.h"
#include "sip/message/sip_uri.h"

namespace telvano::sip {

SipIdentifiers::SipIdentifiers(int64_t calendarSeconds, uint32_t tickMs, uint32_t processId,
                               std::string_view computerName)
    : callIdCounter_(static_cast<uint32_t>(calendarSeconds)),
      tagCounter_(tickMs % 10000),
      processId_(processId),
      computerName_(Escape(computerName)) {}

// Counters are written as signed 32-bit numbers, as "%d" of an int would.
std::string SipIdentifiers::NewCallId(std::string_view publicAddress) {
  int32_t n = static_cast<int32_t>(callIdCounter_.fetch_add(1, std::memory_order_relaxed));
  return Format("%d-%d-%s@%s", n, static_cast<int32_t>(processId_), computerName_, publicAddress);
}

std::string SipIdentifiers::NewTag() {
  int32_t n = static_cast<int32_t>(tagCounter_.fetch_add(1, std::memory_order_relaxed));
  return Format("%d", n);
}

std::string SipIdentifiers::NewBranch() {
  int32_t n = static_cast<int32_t>(branchCounter_.fetch_add(1, std::memory_order_relaxed));
  return Format("z9hG4bK%d%d", n, static_cast<int32_t>(processId_));
}

}  // namespace telvano::sip
