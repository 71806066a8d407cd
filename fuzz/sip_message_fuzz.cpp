// Datagrams, URIs and name-addresses from the network. Checks that parsing
// stays inside its limits and that a formatted URI reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"

using namespace telvano::sip;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckMessage(const SipMessage& m) {
  Check(m.method.size() <= kMaxMethod);
  Check(m.requestUri.size() <= kMaxRequestUri && !m.requestUri.empty());
  Check(m.reason.size() <= kMaxReason);
  Check(m.IsRequest() ? !m.method.empty() && m.reason.empty() : m.method.empty() && m.statusCode >= 0);
  for (const SipHeader& h : m.headers) {
    Check(!h.name.empty() && h.name.size() <= kMaxHeaderName);
    Check(h.name.find(' ') == std::string_view::npos);
    Check(h.value.size() <= kMaxHeaderValue);
  }
  for (const BodyPart& b : m.bodyParts) {
    Check(!b.type.empty() && b.type.size() <= kMaxText);
    Check(b.data.data()[b.data.size()] == '\0');
  }
}

void CheckUri(std::string_view text) {
  SipUri u = ParseUri(text);
  Check(u.user.size() <= kMaxText && u.host.size() <= kMaxText && u.password.size() <= kMaxText);
  std::string once = FormatUri(u);
  // Formatting drops parameters and headers; what is left reads back the
  // same, except where an empty user hides what the parse relied on, or a
  // host kept a '?' because a ';' came after it.
  bool holds = u.host.find('?') == std::string::npos &&
               (!u.user.empty() || (u.password.empty() && u.host.find('@') == std::string::npos &&
                                    u.scheme.size() <= 4));
  if (!holds) return;
  SipUri again = ParseUri(once);
  Check(again.scheme == u.scheme && again.user == u.user && again.password == u.password &&
        again.host == u.host && again.port == u.port && again.portGiven == u.portGiven);
  Check(FormatUri(again) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::optional<SipMessage> m = Parse(bytes, size);
  if (m) {
    CheckMessage(*m);
    SipMessage copy = m->Clone();
    CheckMessage(copy);
    for (const SipHeader& h : m->headers) {
      NameAddress na = ParseNameAddress(h.value);
      Check(na.uri.size() <= kMaxText && na.displayName.size() <= kMaxText);
      Check(na.uri.find(':') != std::string::npos);
    }
    CheckUri(m->requestUri);
  }
  std::string_view text(bytes, size);
  CheckUri(text);
  NameAddress na = ParseNameAddress(text);
  Check(na.uri.find(':') != std::string::npos);
  std::string_view shown = AddressPartOf(text);
  Check(shown.data() >= text.data() && shown.data() + shown.size() <= text.data() + size);
  CheckUri(na.uri);
  Unescaped u = Unescape(text, ";");
  Check(u.consumed <= size && u.text.size() <= kMaxText);
  std::string e = Escape(text);
  Check(e.size() <= kMaxText);
  return 0;
}
