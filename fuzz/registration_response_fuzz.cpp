// Responses to REGISTER come from registrars (or anyone who can reach the
// port). Input: responses separated by lines of "====", each applied in
// turn to two registrations (one with a password, one without) on a moving
// clock; "$CALLID" and "$OTHER" stand for their Call-IDs, so that seeds
// reach the matching registration. The expiry taken from a 2xx stays
// within its bounds, every REGISTER sent reads back as one with a single
// credentials header without line breaks, and the shut-down round takes
// the same responses without harm.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "sip/engine/registration.h"
#include "sip/message/sip_identifiers.h"

using namespace telvano;
using namespace telvano::sip;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Host final : RegistrationHost {
  std::optional<Endpoint> ResolveServer(std::string_view server) override {
    if (server.empty()) return std::nullopt;
    return Endpoint{0x08080808, 5060};
  }
  bool IsPrivate(const Endpoint&) override { return false; }
  bool Send(std::string_view bytes, const Endpoint&) override {
    sent.emplace_back(bytes);
    return true;
  }
  void TraceLine(std::string_view) override {}
  void Log(std::string_view text, int) override { Check(text.find_first_of("\r\n") == std::string_view::npos); }
  RequestEnvironment::Local PublicAddress() override { return {"192.0.2.7", 5069}; }
  bool KeepAlivesNeeded() override { return true; }
  bool StopRequested() override { return false; }
  std::vector<std::string> sent;
};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::vector<std::string> Split(std::string_view input) {
  std::vector<std::string> out;
  constexpr std::string_view kSeparator = "\n====\n";
  while (out.size() < 16) {
    const size_t at = input.find(kSeparator);
    out.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos) break;
    input.remove_prefix(at + kSeparator.size());
  }
  return out;
}

// Every REGISTER sent (keep-alives aside): its own Call-ID, CSeq method REGISTER, at most one
// credentials header, each header a single line.
void CheckSent(Host& host, const std::string& callId, const std::string& otherCallId) {
  for (const std::string& text : host.sent) {
    if (text == std::string(4, '\0')) continue;  // the registrar keep-alive
    std::optional<SipMessage> m = Parse(text);
    Check(m && m->IsRequest() && m->method == "REGISTER");
    const std::string_view id = Header(*m, "Call-ID", "i");
    Check(id == callId || id == otherCallId);
    const std::string_view cseq = HeaderFull(*m, "CSeq");
    Check(cseq.size() > 9 && cseq.substr(cseq.size() - 9) == " REGISTER");
    int credentials = 0;
    for (const SipHeader& h : m->headers) {
      if (EqualsNoCase(h.name, "Authorization") || EqualsNoCase(h.name, "Proxy-Authorization")) ++credentials;
    }
    Check(credentials <= 1);
  }
  host.sent.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  const std::vector<std::string> pieces = Split(std::string_view(reinterpret_cast<const char*>(data), size));
  Host host;
  SipIdentifiers ids(1767225600, 1234, 42, "host");
  RegistrationTable table(host, ids);
  const RegistrationAccount alice{"example.test", "registrar.test", "sip:alice@example.test", "alice", "alice", "pw"};
  const RegistrationAccount bob{"example.test", "registrar.test", "sip:bob@example.test", "bob", "bob", ""};
  int64_t now = 5000000;
  table.Add(alice, 90, now);
  table.Add(bob, 90, now);
  table.RunDuties(now);
  const std::string aliceId = table.Find(alice)->callId;
  const std::string bobId = table.Find(bob)->callId;
  CheckSent(host, aliceId, bobId);

  std::vector<std::string> responses;
  for (std::string piece : pieces) {
    ReplaceAll(piece, "$CALLID", aliceId);
    ReplaceAll(piece, "$OTHER", bobId);
    responses.push_back(std::move(piece));
  }
  for (const std::string& text : responses) {
    std::optional<SipMessage> m = Parse(text);
    if (!m || !m->IsResponse()) continue;
    table.ApplyResponse(*m, now);
    if (m->statusCode >= 200 && m->statusCode <= 299 && Header(*m, "Call-ID", "i") == aliceId) {
      // 20 s to a nine-digit Expires, less the 10 s head start.
      const int64_t until = table.Find(alice)->nextDue - now;
      Check(until >= 20 * 1000 - 10000 && until <= int64_t{999999999} * 1000 - 10000);
    }
    CheckSent(host, aliceId, bobId);
    now += 7000;
    table.RunDuties(now);
    CheckSent(host, aliceId, bobId);
    (void)table.CutWait(20000, now, true);
  }

  // The shut-down round: expires 0, and the same responses again.
  ManualClock clock(now);
  table.UnregisterAll(clock, now + 2000);
  for (const std::string& text : responses) {
    std::optional<SipMessage> m = Parse(text);
    if (m && m->IsResponse()) table.ApplyResponse(*m, now);
  }
  CheckSent(host, aliceId, bobId);
  Check(table.size() == 2);
  return 0;
}
