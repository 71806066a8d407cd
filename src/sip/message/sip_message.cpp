#include "sip/message/sip_message.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telvano::sip {
namespace {

// Bytes kept zeroed after the copy so that 16-byte loads near the end stay
// inside the allocation; nothing past the datagram is ever taken as data.
constexpr size_t kPad = 16;

inline unsigned char U(char c) { return static_cast<unsigned char>(c); }

// First CR or LF in [p, end), or end.
inline char* FindLineEnd(char* p, char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (p < end) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
    if (mask != 0) {
      char* hit = p + __builtin_ctz(mask);
      return hit < end ? hit : end;
    }
    p += 16;
  }
  return end;
#else
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
#endif
}

// Steps over one line end: CR, LF, CR LF or LF CR.
inline void SkipLineEnd(char*& p, char* end) {
  if (p >= end) return;
  if (*p == '\r') {
    ++p;
    if (p < end && *p == '\n') ++p;
  } else if (*p == '\n') {
    ++p;
    if (p < end && *p == '\r') ++p;
  }
}

inline std::string_view Cut(const char* s, size_t n, size_t limit) {
  return std::string_view(s, std::min(n, limit));
}

// Start-line token: spaces skipped, then everything above 0x20.
inline std::string_view Token(char*& p, char* end, size_t limit) {
  while (p < end && *p == ' ') ++p;
  char* s = p;
  while (p < end && U(*p) > 0x20) ++p;
  return Cut(s, static_cast<size_t>(p - s), limit);
}

// Leading decimal digits, saturating at `cap`; anything else gives 0.
inline uint32_t Decimal(std::string_view text, uint32_t cap) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value >= cap) return cap;
  }
  return value;
}

// Which of the two body headers a name is, by the parse: 1 Content-Type,
// 2 Content-Length, 0 neither.
inline int BodyHeaderKind(std::string_view name) {
  switch (name.size()) {
    case 1: {
      char c = LowerAscii(name[0]);
      return c == 'c' ? 1 : c == 'l' ? 2 : 0;
    }
    case 12:
      return EqualsNoCase(name, "Content-Type") ? 1 : 0;
    case 14:
      return EqualsNoCase(name, "Content-Length") ? 2 : 0;
    default:
      return 0;
  }
}

// The "boundary" parameter of a Content-Type value, surrounding quotes and
// white space removed.
std::string_view Boundary(std::string_view contentType) {
  size_t pos = contentType.find(';');
  while (pos != std::string_view::npos) {
    size_t start = pos + 1;
    size_t next = contentType.find(';', start);
    std::string_view item = contentType.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    size_t b = item.find_first_not_of(" \t");
    if (b != std::string_view::npos) item.remove_prefix(b);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = item.substr(0, eq);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (EqualsNoCase(name, "boundary")) {
        std::string_view value = item.substr(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
      }
    }
    pos = next;
  }
  return {};
}

// Splits a multipart/mixed body [bs, be) into parts; each part's data is
// NUL-terminated in place (the terminator replaces the CR of the following
// delimiter, which has been found by then).
void SplitMultipart(char* bs, char* be, std::string_view boundary, std::vector<BodyPart>& parts) {
  if (boundary.empty()) return;
  std::string delimiter = "\r\n--";
  delimiter.append(boundary);
  std::string_view body(bs, static_cast<size_t>(be - bs));
  size_t cur;
  // The first delimiter may open the body without the CR LF before it.
  if (body.size() >= delimiter.size() - 2 && body.compare(0, delimiter.size() - 2, std::string_view(delimiter).substr(2)) == 0) {
    cur = delimiter.size() - 2;
  } else {
    size_t f = body.find(delimiter);
    if (f == std::string_view::npos) return;
    cur = f + delimiter.size();
  }
  const size_t n = body.size();
  for (;;) {
    if (cur < n && body[cur] == '-') return;
    // Rest of the delimiter line.
    size_t q = cur;
    while (q < n && body[q] != '\r' && body[q] != '\n') ++q;
    char* qp = bs + q;
    SkipLineEnd(qp, be);
    q = static_cast<size_t>(qp - bs);
    std::string_view type;
    while (q < n) {
      if (body[q] == '\r' || body[q] == '\n') {
        qp = bs + q;
        SkipLineEnd(qp, be);
        q = static_cast<size_t>(qp - bs);
        break;
      }
      size_t ns = q;
      while (q < n && body[q] != ' ' && body[q] != '\r' && body[q] != '\n' && body[q] != ':') ++q;
      std::string_view name = body.substr(ns, q - ns);
      while (q < n && (body[q] == ':' || body[q] == ' ' || body[q] == '\t')) ++q;
      size_t vs = q;
      while (q < n && body[q] != ';' && body[q] != ' ' && body[q] != '\r' && body[q] != '\n') ++q;
      std::string_view value = body.substr(vs, q - vs);
      while (q < n && body[q] != '\r' && body[q] != '\n') ++q;
      qp = bs + q;
      SkipLineEnd(qp, be);
      q = static_cast<size_t>(qp - bs);
      if (type.empty() && (EqualsNoCase(name, "Content-Type") || EqualsNoCase(name, "c"))) {
        type = value.substr(0, kMaxText);
      }
    }
    size_t next = body.find(delimiter, q);
    size_t dataEnd = next == std::string_view::npos ? n : next;
    if (q > dataEnd) q = dataEnd;
    if (!type.empty()) {
      parts.push_back(BodyPart{type, std::string_view(bs + q, dataEnd - q)});
      bs[dataEnd] = '\0';
    }
    if (next == std::string_view::npos) return;
    cur = next + delimiter.size();
  }
}

std::string_view Rebase(std::string_view v, const char* oldBase, size_t size, const char* newBase) {
  if (v.data() == nullptr || v.data() < oldBase || v.data() > oldBase + size) return v;
  return std::string_view(newBase + (v.data() - oldBase), v.size());
}

}  // namespace

std::string FormatEndpoint(const Endpoint& e) {
  std::string out;
  out.reserve(21);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((e.address >> shift) & 0xff);
    if (shift > 0) out += '.';
  }
  out += ':';
  out += std::to_string(e.port);
  return out;
}

std::optional<SipMessage> Parse(const char* in, size_t length) {
  if (in == nullptr || length == 0) return std::nullopt;
  SipMessage m;
  m.bytes_.reset(new char[length + kPad]);
  m.size_ = length;
  char* const buf = m.bytes_.get();
  std::memcpy(buf, in, length);
  std::memset(buf + length, 0, kPad);
  char* p = buf;
  char* const end = buf + length;

  // Start line. Leading line ends, NUL bytes and other control bytes are
  // stepped over one at a time; a datagram of nothing else is no message.
  std::string_view first;
  for (;;) {
    first = Token(p, end, kMaxMethod);
    if (!first.empty()) break;
    if (p >= end) return std::nullopt;
    ++p;
  }
  std::string_view second = Token(p, end, kMaxRequestUri);
  if (second.empty()) return std::nullopt;
  while (p < end && *p == ' ') ++p;
  char* thirdStart = p;
  p = FindLineEnd(p, end);
  std::string_view third = Cut(thirdStart, static_cast<size_t>(p - thirdStart), kMaxReason);
  SkipLineEnd(p, end);

  if (StartsWithNoCase(first, "SIP/")) {
    // A status never becomes negative, so a response is never taken for a request.
    m.statusCode = static_cast<int16_t>(Decimal(second, 32767));
    m.requestUri = second;
    m.reason = third;
  } else if (StartsWithNoCase(third, "SIP/")) {
    m.method = first;
    m.requestUri = second;
    m.statusCode = -1;
  } else {
    return std::nullopt;
  }

  // Headers.
  m.headers.reserve(16);
  std::string_view contentType;
  std::string_view contentLength;
  bool haveType = false;
  bool haveLength = false;
  for (;;) {
    while (p < end && *p == ' ') ++p;
    char* ns = p;
    bool spaces = false;
    while (p < end) {
      unsigned char c = U(*p);
      if (c == ':') break;
      if (c <= 0x20) {
        if (c != ' ') break;
        spaces = true;
      }
      ++p;
    }
    size_t nameLength = static_cast<size_t>(p - ns);
    if (spaces) {
      char* w = ns;
      for (char* r = ns; r < p; ++r) {
        if (*r != ' ') *w++ = *r;
      }
      nameLength = static_cast<size_t>(w - ns);
    }
    if (p < end && *p == ':') ++p;
    if (nameLength == 0) break;
    std::string_view name = Cut(ns, nameLength, kMaxHeaderName);

    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    char* vs = p;
    p = FindLineEnd(p, end);
    size_t valueLength = std::min(static_cast<size_t>(p - vs), kMaxHeaderValue);
    SkipLineEnd(p, end);
    // Folded continuation lines: one space, then the line without its
    // leading white space, moved down in place.
    while (p < end && (*p == ' ' || *p == '\t')) {
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      char* cs = p;
      p = FindLineEnd(p, end);
      if (valueLength < kMaxHeaderValue) {
        // A value that starts on the continuation line gets no leading space.
        if (valueLength > 0) vs[valueLength++] = ' ';
        size_t take = std::min(static_cast<size_t>(p - cs), kMaxHeaderValue - valueLength);
        std::memmove(vs + valueLength, cs, take);
        valueLength += take;
      }
      SkipLineEnd(p, end);
    }
    std::string_view value(vs, valueLength);
    m.headers.push_back(SipHeader{name, value});
    if (name.size() == 1 || name.size() == 12 || name.size() == 14) {
      int kind = BodyHeaderKind(name);
      if (kind == 1 && !haveType) {
        contentType = value;
        haveType = true;
      } else if (kind == 2 && !haveLength) {
        contentLength = value;
        haveLength = true;
      }
    }
  }
  SkipLineEnd(p, end);
  m.bytesAfterHeaders = static_cast<size_t>(end - p);

  // Body: never more than the datagram still holds.
  uint32_t declared = haveLength ? Decimal(contentLength, 0x7fffffff) : 0;
  std::string_view type = contentType.substr(0, contentType.find_first_of(" ;"));
  if (!type.empty() && declared > 0) {
    size_t available = static_cast<size_t>(end - p);
    size_t bodyLength = std::min<size_t>(declared, available);
    if (EqualsNoCase(type, "multipart/mixed")) {
      SplitMultipart(p, p + bodyLength, Boundary(contentType), m.bodyParts);
    } else {
      m.bodyParts.push_back(BodyPart{type, std::string_view(p, bodyLength)});
      p[bodyLength] = '\0';
    }
  }
  return m;
}

SipMessage SipMessage::Clone() const {
  SipMessage c;
  c.source = source;
  c.statusCode = statusCode;
  c.bytesAfterHeaders = bytesAfterHeaders;
  c.size_ = size_;
  if (!bytes_) {
    c.method = method;
    c.requestUri = requestUri;
    c.reason = reason;
    c.headers = headers;
    c.bodyParts = bodyParts;
    return c;
  }
  c.bytes_.reset(new char[size_ + kPad]);
  std::memcpy(c.bytes_.get(), bytes_.get(), size_ + kPad);
  const char* o = bytes_.get();
  char* n = c.bytes_.get();
  c.method = Rebase(method, o, size_ + kPad, n);
  c.requestUri = Rebase(requestUri, o, size_ + kPad, n);
  c.reason = Rebase(reason, o, size_ + kPad, n);
  c.headers.reserve(headers.size());
  for (const SipHeader& h : headers) {
    c.headers.push_back(SipHeader{Rebase(h.name, o, size_ + kPad, n), Rebase(h.value, o, size_ + kPad, n)});
  }
  for (const BodyPart& b : bodyParts) {
    c.bodyParts.push_back(BodyPart{Rebase(b.type, o, size_ + kPad, n), Rebase(b.data, o, size_ + kPad, n)});
  }
  return c;
}

std::string_view Header(const SipMessage& message, std::string_view fullName,
                        std::string_view compactName, std::string_view fallback) {
  for (const SipHeader& h : message.headers) {
    if ((!fullName.empty() && EqualsNoCase(h.name, fullName)) ||
        (!compactName.empty() && EqualsNoCase(h.name, compactName))) {
      return h.value;
    }
  }
  return fallback;
}

std::string_view HeaderFull(const SipMessage& message, std::string_view name, std::string_view fallback) {
  return Header(message, name, {}, fallback);
}

std::string_view Body(const SipMessage& message, std::string_view type) {
  for (const BodyPart& b : message.bodyParts) {
    if (EqualsNoCase(b.type, type)) return b.data;
  }
  return {};
}

}  // namespace telvano::sip
