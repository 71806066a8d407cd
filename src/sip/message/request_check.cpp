#include "sip/message/request_check.h"

#include <cstdint>
#include <optional>

#include "foundation/text_case.h"

namespace telvano::sip {
namespace {

bool IsLws(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// RFC 3261 token characters.
bool IsTokenChar(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '!': case '%': case '*': case '_': case '+': case '`': case '\'': case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Unquoted display names are tokens; bytes above 0x7f are let through, as
// some peers write their users' names that way.
bool IsDisplayChar(char c) { return IsTokenChar(c) || static_cast<unsigned char>(c) >= 0x80; }

// A parameter value written without quotes (token, host or IPv6 reference).
bool IsValueChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return false;
  switch (c) {
    case ';': case ',': case '"': case '<': case '>': case '=':
      return false;
    default:
      return true;
  }
}

bool IsHostChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_'; }

std::string_view TrimLws(std::string_view v) {
  while (!v.empty() && IsLws(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsLws(v.back())) v.remove_suffix(1);
  return v;
}

// Decimal digits only, at most `max`; nullopt for anything else.
std::optional<uint64_t> Number(std::string_view text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

// How a scan of a header value ended. kEnded: the text ran out where more
// had to follow, which a value cut at the parser's limit may do.
enum class Scan { kFine, kBroken, kEnded };

bool Accepted(Scan s, bool maybeCut) { return s == Scan::kFine || (s == Scan::kEnded && maybeCut); }

bool MaybeCut(std::string_view value) { return value.size() >= kMaxHeaderValue; }

struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool AtEnd() const { return i >= s.size(); }
  char Peek() const { return s[i]; }
  void SkipLws() {
    while (i < s.size() && IsLws(s[i])) ++i;
  }
  template <class Pred>
  size_t TakeWhile(Pred pred) {
    const size_t start = i;
    while (i < s.size() && pred(s[i])) ++i;
    return i - start;
  }
};

// At a '"': the quoted string with its backslash escapes.
Scan ScanQuoted(Cursor& c) {
  ++c.i;
  while (!c.AtEnd()) {
    const char ch = c.Peek();
    if (ch == '\\') {
      if (c.i + 1 >= c.s.size()) return Scan::kEnded;
      c.i += 2;
      continue;
    }
    ++c.i;
    if (ch == '"') return Scan::kFine;
  }
  return Scan::kEnded;
}

// *( ";" name [ "=" value ] ) with white space around the separators; stops
// before a ',' or at the end.
Scan ScanParams(Cursor& c) {
  for (;;) {
    c.SkipLws();
    if (c.AtEnd() || c.Peek() == ',') return Scan::kFine;
    if (c.Peek() != ';') return Scan::kBroken;
    ++c.i;
    c.SkipLws();
    if (c.AtEnd()) return Scan::kEnded;
    if (c.TakeWhile(IsTokenChar) == 0) return Scan::kBroken;
    c.SkipLws();
    if (c.AtEnd() || c.Peek() != '=') continue;
    ++c.i;
    c.SkipLws();
    if (c.AtEnd()) return Scan::kEnded;
    if (c.Peek() == '"') {
      const Scan quoted = ScanQuoted(c);
      if (quoted != Scan::kFine) return quoted;
    } else if (c.TakeWhile(IsValueChar) == 0) {
      return Scan::kBroken;
    }
  }
}

// scheme ":" something, the scheme being ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
size_t SchemeLength(std::string_view uri) {
  if (uri.empty() || !IsAlpha(uri[0])) return 0;
  size_t i = 1;
  while (i < uri.size() && (IsAlpha(uri[i]) || IsDigit(uri[i]) || uri[i] == '+' || uri[i] == '-' || uri[i] == '.')) {
    ++i;
  }
  if (i >= uri.size() || uri[i] != ':' || i + 1 >= uri.size()) return 0;
  return i;
}

bool IsUri(std::string_view uri) { return SchemeLength(uri) > 0; }

// A URI written without angle brackets runs to white space, ';' or ','; it
// may carry no '?' part (that needs the brackets).
Scan ScanAddrSpec(Cursor& c) {
  const size_t start = c.i;
  while (!c.AtEnd()) {
    const char ch = c.Peek();
    if (IsLws(ch) || ch == ';' || ch == ',') break;
    if (ch == '?' || ch == '<' || ch == '>' || ch == '"' || static_cast<unsigned char>(ch) < 0x20) {
      return Scan::kBroken;
    }
    ++c.i;
  }
  if (!IsUri(c.s.substr(start, c.i - start))) return c.AtEnd() ? Scan::kEnded : Scan::kBroken;
  return ScanParams(c);
}

// One To, From or Contact entry: a name-address (quoted or token display
// name, the URI in angle brackets without white space) or a bare URI, then
// its parameters.
Scan ScanAddress(Cursor& c) {
  c.SkipLws();
  if (c.AtEnd()) return Scan::kEnded;
  if (c.Peek() == '"') {
    const Scan quoted = ScanQuoted(c);
    if (quoted != Scan::kFine) return quoted;
    c.SkipLws();
    if (c.AtEnd()) return Scan::kEnded;
    if (c.Peek() != '<') return Scan::kBroken;
  } else if (c.Peek() != '<') {
    const size_t start = c.i;
    c.TakeWhile([](char ch) { return IsDisplayChar(ch) || IsLws(ch); });
    if (c.AtEnd() || c.Peek() != '<') {
      c.i = start;
      return ScanAddrSpec(c);
    }
  }
  ++c.i;  // '<'
  const size_t uriStart = c.i;
  while (!c.AtEnd() && c.Peek() != '>') {
    const unsigned char u = static_cast<unsigned char>(c.Peek());
    if (u <= 0x20 || u == 0x7f || u == '<') return Scan::kBroken;
    ++c.i;
  }
  if (c.AtEnd()) return Scan::kEnded;
  if (!IsUri(c.s.substr(uriStart, c.i - uriStart))) return Scan::kBroken;
  ++c.i;  // '>'
  return ScanParams(c);
}

bool IsSingleAddress(std::string_view value) {
  Cursor c{value};
  const Scan s = ScanAddress(c);
  if (s != Scan::kFine) return Accepted(s, MaybeCut(value));
  return c.AtEnd();  // a second entry (a ',') is not allowed
}

bool IsContactList(std::string_view value) {
  if (TrimLws(value) == "*") return true;
  Cursor c{value};
  for (;;) {
    const Scan s = ScanAddress(c);
    if (s != Scan::kFine) return Accepted(s, MaybeCut(value));
    if (c.AtEnd()) return true;
    ++c.i;  // ','
  }
}

// sent-protocol LWS sent-by *( ";" via-params ), entries joined by ','.
bool IsViaList(std::string_view value) {
  Cursor c{value};
  auto scan = [&c]() -> Scan {
    c.SkipLws();
    for (int part = 0; part < 3; ++part) {
      if (part > 0) {
        c.SkipLws();
        if (c.AtEnd()) return Scan::kEnded;
        if (c.Peek() != '/') return Scan::kBroken;
        ++c.i;
        c.SkipLws();
      }
      if (c.AtEnd()) return Scan::kEnded;
      if (c.TakeWhile(IsTokenChar) == 0) return Scan::kBroken;
    }
    if (c.AtEnd()) return Scan::kEnded;
    if (c.TakeWhile(IsLws) == 0) return Scan::kBroken;
    if (c.AtEnd()) return Scan::kEnded;
    if (c.Peek() == '[') {
      ++c.i;
      c.TakeWhile([](char ch) { return IsDigit(ch) || IsAlpha(ch) || ch == ':' || ch == '.'; });
      if (c.AtEnd()) return Scan::kEnded;
      if (c.Peek() != ']') return Scan::kBroken;
      ++c.i;
    } else if (c.TakeWhile(IsHostChar) == 0) {
      return Scan::kBroken;
    }
    c.SkipLws();
    if (!c.AtEnd() && c.Peek() == ':') {
      ++c.i;
      c.SkipLws();
      if (c.AtEnd()) return Scan::kEnded;
      const size_t start = c.i;
      if (!Number(c.s.substr(start, c.TakeWhile(IsDigit)), 65535)) return Scan::kBroken;
    }
    return ScanParams(c);
  };
  for (;;) {
    const Scan s = scan();
    if (s != Scan::kFine) return Accepted(s, MaybeCut(value));
    if (c.AtEnd()) return true;
    ++c.i;  // ','
  }
}

// For sip and sips: [userinfo "@"] host [":" port] [";" params], with no
// '?' header part (not allowed in a Request-URI). Other schemes need only
// their scheme and some text.
bool IsRequestUri(std::string_view uri) {
  const size_t schemeLength = SchemeLength(uri);
  if (schemeLength == 0) return false;
  for (char ch : uri) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  const std::string_view scheme = uri.substr(0, schemeLength);
  if (!EqualsNoCase(scheme, "sip") && !EqualsNoCase(scheme, "sips")) return true;
  std::string_view rest = uri.substr(schemeLength + 1);
  const size_t at = rest.find('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  Cursor c{rest};
  if (c.AtEnd()) return false;
  if (c.Peek() == '[') {
    ++c.i;
    if (c.TakeWhile([](char ch) { return IsDigit(ch) || IsAlpha(ch) || ch == ':' || ch == '.'; }) == 0) return false;
    if (c.AtEnd() || c.Peek() != ']') return false;
    ++c.i;
  } else if (c.TakeWhile(IsHostChar) == 0) {
    return false;
  }
  if (!c.AtEnd() && c.Peek() == ':') {
    ++c.i;
    const size_t start = c.i;
    if (!Number(rest.substr(start, c.TakeWhile(IsDigit)), 65535)) return false;
  }
  if (c.AtEnd()) return true;
  if (c.Peek() != ';') return false;
  return rest.find('?', c.i) == std::string_view::npos;
}

struct Found {
  size_t count = 0;
  std::string_view first;
};

Found Find(const SipMessage& m, std::string_view full, std::string_view compact = {}) {
  Found f;
  for (const SipHeader& h : m.headers) {
    if (EqualsNoCase(h.name, full) || (!compact.empty() && EqualsNoCase(h.name, compact))) {
      if (f.count++ == 0) f.first = h.value;
    }
  }
  return f;
}

// "number LWS method"; the method, or nullopt when the value is malformed.
std::optional<std::string_view> CseqMethod(std::string_view value) {
  value = TrimLws(value);
  size_t digits = 0;
  while (digits < value.size() && IsDigit(value[digits])) ++digits;
  if (!Number(value.substr(0, digits), 0xffffffffu)) return std::nullopt;
  size_t gap = digits;
  while (gap < value.size() && IsLws(value[gap])) ++gap;
  if (gap == digits) return std::nullopt;
  const std::string_view method = value.substr(gap);
  if (!IsToken(method)) return std::nullopt;
  return method;
}

// The request line as sent: leading bytes up to 0x20 skipped (the parser
// steps over them too), up to the first line end.
std::string_view RequestLine(std::string_view datagram) {
  size_t start = 0;
  while (start < datagram.size() && static_cast<unsigned char>(datagram[start]) <= 0x20) ++start;
  const size_t end = datagram.find_first_of("\r\n", start);
  return datagram.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

constexpr RequestVerdict Refuse(std::string_view reason) { return RequestVerdict{400, reason}; }

}  // namespace

RequestVerdict CheckRequest(const SipMessage& request, std::string_view datagram) {
  // Request line: single spaces, nothing after the version.
  const std::string_view line = RequestLine(datagram);
  const size_t methodEnd = line.find(' ');
  if (methodEnd == std::string_view::npos) return Refuse("Malformed Request Line");
  const std::string_view method = line.substr(0, methodEnd);
  const size_t uriEnd = line.find(' ', methodEnd + 1);
  if (uriEnd == std::string_view::npos) return Refuse("Malformed Request Line");
  const std::string_view uri = line.substr(methodEnd + 1, uriEnd - methodEnd - 1);
  const std::string_view version = line.substr(uriEnd + 1);
  if (!IsToken(method) || uri.empty()) return Refuse("Malformed Request Line");
  const size_t dot = version.find('.');
  if (!StartsWithNoCase(version, "SIP/") || dot == std::string_view::npos ||
      !Number(version.substr(4, dot - 4), UINT32_MAX) || !Number(version.substr(dot + 1), UINT32_MAX)) {
    return Refuse("Malformed Request Line");
  }
  if (version.substr(4) != "2.0") return RequestVerdict{505, "Version Not Supported"};
  if (!IsRequestUri(uri)) return Refuse("Invalid Request-URI");

  const Found via = Find(request, "Via", "v");
  if (via.count == 0) return Refuse("Missing Via");
  for (const SipHeader& h : request.headers) {
    if ((EqualsNoCase(h.name, "Via") || EqualsNoCase(h.name, "v")) && !IsViaList(h.value)) {
      return Refuse("Invalid Via");
    }
  }

  const Found from = Find(request, "From", "f");
  if (from.count == 0) return Refuse("Missing From");
  if (from.count > 1) return Refuse("Duplicate From");
  if (!IsSingleAddress(from.first)) return Refuse("Invalid From");

  const Found to = Find(request, "To", "t");
  if (to.count == 0) return Refuse("Missing To");
  if (to.count > 1) return Refuse("Duplicate To");
  if (!IsSingleAddress(to.first)) return Refuse("Invalid To");

  const Found callId = Find(request, "Call-ID", "i");
  if (callId.count == 0 || TrimLws(callId.first).empty()) return Refuse("Missing Call-ID");
  if (callId.count > 1) return Refuse("Duplicate Call-ID");
  for (char ch : TrimLws(callId.first)) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u == 0x7f) return Refuse("Invalid Call-ID");
  }

  const Found cseq = Find(request, "CSeq");
  if (cseq.count == 0) return Refuse("Missing CSeq");
  if (cseq.count > 1) return Refuse("Duplicate CSeq");
  const std::optional<std::string_view> cseqMethod = CseqMethod(cseq.first);
  if (!cseqMethod) return Refuse("Invalid CSeq");
  if (*cseqMethod != method) return Refuse("CSeq Method Mismatch");

  const Found maxForwards = Find(request, "Max-Forwards");
  if (maxForwards.count > 1) return Refuse("Duplicate Max-Forwards");
  if (maxForwards.count == 1 && !Number(TrimLws(maxForwards.first), 255)) return Refuse("Invalid Max-Forwards");

  const Found length = Find(request, "Content-Length", "l");
  if (length.count > 1) return Refuse("Duplicate Content-Length");
  if (length.count == 1) {
    const std::optional<uint64_t> declared = Number(TrimLws(length.first), UINT32_MAX);
    if (!declared) return Refuse("Invalid Content-Length");
    if (*declared > request.bytesAfterHeaders) return Refuse("Content-Length Mismatch");
  }

  for (const SipHeader& h : request.headers) {
    if ((EqualsNoCase(h.name, "Contact") || EqualsNoCase(h.name, "m")) && !IsContactList(h.value)) {
      return Refuse("Invalid Contact");
    }
  }

  const Found date = Find(request, "Date");
  if (date.count > 0) {
    const std::string_view d = TrimLws(date.first);
    if (d.size() < 4 || d.substr(d.size() - 4) != " GMT") return Refuse("Invalid Date");
  }
  return {};
}

bool IsWellFormedResponse(const SipMessage& response) {
  if (response.statusCode < 100 || response.statusCode > 699) return false;
  if (TrimLws(Header(response, "Call-ID", "i")).empty()) return false;
  return CseqMethod(HeaderFull(response, "CSeq")).has_value();
}

}  // namespace telvano::sip
