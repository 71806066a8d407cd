#include "sip/message/sip_uri.h"

#include <algorithm>

#include "sip/message/sip_message.h"

namespace telvano::sip {
namespace {

std::string Cut(std::string_view text, size_t limit = kMaxText) {
  return std::string(text.substr(0, limit));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view TrimRightSpaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

void ParamList::Set(std::string_view name, std::string_view value) {
  for (auto& item : items_) {
    if (item.first == name) {
      item.second = Cut(value);
      return;
    }
  }
  items_.emplace_back(Cut(name), Cut(value));
}

bool ParamList::Has(std::string_view name) const {
  for (const auto& item : items_) {
    if (item.first == name) return true;
  }
  return false;
}

std::string_view ParamList::Get(std::string_view name, std::string_view fallback) const {
  for (const auto& item : items_) {
    if (item.first == name) return item.second;
  }
  return fallback;
}

Unescaped Unescape(std::string_view text, std::string_view stops) {
  Unescaped out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (stops.find(c) != std::string_view::npos) break;
    char produced = c;
    size_t step = 1;
    if (c == '+') {
      produced = ' ';
    } else if (c == '%') {
      if (i + 1 == text.size()) {
        ++i;
        break;
      }
      bool two = i + 2 < text.size();
      int hi = two ? HexValue(text[i + 1]) : -1;
      int lo = two ? HexValue(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        produced = static_cast<char>(hi * 16 + lo);
        step = 3;
      }
    }
    if (out.text.size() < kMaxText) out.text.push_back(produced);
    i += step;
  }
  out.consumed = i;
  return out;
}

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kSpecial = "%+&=;@:,$";
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x80 || kSpecial.find(ch) != std::string_view::npos) {
      if (out.size() + 3 > kMaxText) break;
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      if (out.size() + 1 > kMaxText) break;
      out.push_back(ch);
    }
  }
  return out;
}

void ParseParams(std::string_view text, ParamList& list) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ';') {
      ++i;
      continue;
    }
    Unescaped name = Unescape(text.substr(i), "=;");
    i += name.consumed;
    std::string value;
    if (i < text.size() && text[i] == '=') {
      ++i;
      Unescaped v = Unescape(text.substr(i), ";");
      i += v.consumed;
      value = std::move(v.text);
    }
    if (!name.text.empty()) list.Set(name.text, value);
  }
}

SipUri ParseUri(std::string_view text) {
  SipUri uri;
  std::string_view host;
  size_t at = text.find('@');
  if (at != std::string_view::npos) {
    host = text.substr(at + 1);
    std::string_view before = text.substr(0, at);
    std::string_view user = before;
    size_t colon = before.find(':');
    if (colon != std::string_view::npos) {
      uri.scheme = Cut(before.substr(0, colon));
      user = before.substr(colon + 1);
    }
    size_t pw = user.find(':');
    if (pw != std::string_view::npos) {
      uri.password = Cut(user.substr(pw + 1));
      user = user.substr(0, pw);
    }
    uri.user = Cut(user);
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon < 5) {
      uri.scheme = Cut(text.substr(0, colon));
      host = text.substr(colon + 1);
    } else {
      host = text;
    }
  }

  std::string_view paramText;
  size_t semi = host.find(';');
  if (semi != std::string_view::npos) {
    paramText = host.substr(semi + 1);
    host = host.substr(0, semi);
  } else {
    size_t q = host.find('?');
    if (q != std::string_view::npos) {
      paramText = host.substr(q);
      host = host.substr(0, q);
    }
  }

  size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    uint32_t port = 0;
    for (size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i) {
      port = port * 10 + static_cast<uint32_t>(host[i] - '0');
      if (port > 65535) break;
    }
    // A port beyond 16 bits names no port that can be reached.
    uri.port = port > 65535 ? 0 : static_cast<uint16_t>(port);
    uri.portGiven = true;
    host = host.substr(0, colon);
  }
  uri.host = Cut(host);

  size_t q = paramText.find('?');
  if (q != std::string_view::npos) {
    std::string_view headerText = paramText.substr(q + 1);
    paramText = paramText.substr(0, q);
    size_t i = 0;
    while (i <= headerText.size()) {
      size_t amp = headerText.find('&', i);
      std::string_view item = headerText.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
      size_t eq = item.find('=');
      std::string_view name = item.substr(0, eq);
      std::string value;
      if (eq != std::string_view::npos) value = Unescape(item.substr(eq + 1), "").text;
      if (!name.empty()) uri.headers.Set(name, value);
      if (amp == std::string_view::npos) break;
      i = amp + 1;
    }
  }
  ParseParams(paramText, uri.params);
  return uri;
}

std::string FormatUri(const SipUri& uri) {
  std::string out;
  out.reserve(uri.scheme.size() + uri.user.size() + uri.password.size() + uri.host.size() + 10);
  out += uri.scheme;
  out += ':';
  if (!uri.user.empty()) {
    out += uri.user;
    if (!uri.password.empty()) {
      out += ':';
      out += uri.password;
    }
    out += '@';
  }
  out += uri.host;
  if (uri.portGiven) {
    out += ':';
    out += std::to_string(uri.port);
  }
  return out;
}

std::string QuotedDisplayName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

NameAddress ParseNameAddress(std::string_view text) {
  NameAddress na;
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  bool quoted = false;
  if (i < text.size() && text[i] == '"') {
    std::string name;
    size_t j = i + 1;
    for (; j < text.size() && text[j] != '"'; ++j) {
      if (text[j] == '\\' && j + 1 < text.size()) ++j;
      name += text[j];
    }
    na.displayName = Cut(name);
    i = j < text.size() ? j + 1 : text.size();
    quoted = true;
  }
  std::string_view rest = text.substr(i);
  std::string_view uri;
  size_t lt = rest.find('<');
  if (lt != std::string_view::npos) {
    if (!quoted) na.displayName = Cut(TrimRightSpaces(rest.substr(0, lt)));
    size_t gt = rest.find('>', lt + 1);
    uri = rest.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1);
    std::string_view after = gt == std::string_view::npos ? std::string_view() : rest.substr(gt + 1);
    size_t semi = after.find(';');
    if (semi != std::string_view::npos) ParseParams(after.substr(semi + 1), na.params);
  } else {
    // A bare URI keeps everything, a ";tag=" included.
    size_t b = rest.find_first_not_of(" \t");
    uri = TrimRightSpaces(b == std::string_view::npos ? std::string_view() : rest.substr(b));
  }
  // The scheme test looks at what is kept, so a stored URI always has one.
  if (uri.substr(0, kMaxText).find(':') == std::string_view::npos) {
    na.uri = "sip:";
    na.uri += uri.substr(0, 255);
  } else {
    na.uri = Cut(uri);
  }
  return na;
}

std::string_view AddressPartOf(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && static_cast<unsigned char>(value[i]) <= 0x20) ++i;
  const size_t start = i;
  if (i < value.size() && value[i] == '"') {
    ++i;
    while (i < value.size() && value[i] != '"') i += value[i] == '\\' ? 2 : 1;
    i = std::min(i + 1, value.size());
  }
  size_t end;
  if (size_t lt = value.find('<', i); lt != std::string_view::npos) {
    size_t gt = value.find('>', lt + 1);
    end = gt == std::string_view::npos ? value.size() : gt + 1;
  } else {
    // In a bare address everything after ';' belongs to the header.
    end = std::min(value.find(';', i), value.size());
  }
  return TrimRightSpaces(value.substr(start, end - start));
}

}  // namespace telvano::sip
