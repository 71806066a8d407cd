// Every received request is judged before a dialog or a Line sees it: any
// datagram must get a verdict without reading outside what arrived, the
// verdict must not depend on the copy judged, and a refusal must build into
// a response that reads back with its status.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sip/message/request_check.h"
#include "sip/message/sip_builder.h"
#include "sip/message/sip_message.h"

using namespace telvano::sip;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  std::optional<SipMessage> m = Parse(datagram);
  if (!m) return 0;
  if (m->IsResponse()) {
    const bool wellFormed = IsWellFormedResponse(*m);
    Check(!wellFormed || (m->statusCode >= 100 && m->statusCode <= 699));
    return 0;
  }
  Check(m->bytesAfterHeaders <= size);
  const RequestVerdict verdict = CheckRequest(*m, datagram);
  Check(verdict.status == 0 || verdict.status == 400 || verdict.status == 505);
  Check(verdict.ok() == verdict.reason.empty());
  const RequestVerdict again = CheckRequest(m->Clone(), datagram);
  Check(again.status == verdict.status && again.reason == verdict.reason);
  if (!verdict.ok()) {
    const std::string answer = BuildResponse(*m, verdict.status, verdict.reason);
    std::optional<SipMessage> back = Parse(answer);
    Check(back && back->IsResponse() && back->statusCode == verdict.status && back->reason == verdict.reason);
  }
  return 0;
}
