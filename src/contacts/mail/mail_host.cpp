#include "contacts/mail/mail_host.h"

#include <algorithm>

namespace telvano::mail {

namespace {

constexpr size_t kMaxHostText = 259;

// A trailing ":digits" of 1..65535 becomes the port; anything else stays
// part of the host (and fails to resolve).
void TakePort(MailHost& out) {
  size_t colon = out.host.rfind(':');
  if (colon == std::string::npos || colon + 1 == out.host.size() || out.host.size() - colon > 6) return;
  std::string_view digits = std::string_view(out.host).substr(colon + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
  unsigned long port = std::stoul(std::string(digits));
  if (port == 0 || port > 65535) return;
  out.port = static_cast<uint16_t>(port);
  out.host.resize(colon);
}

}  // namespace

MailHost SplitMailHost(std::string_view text) {
  text = text.substr(0, kMaxHostText);
  MailHost out;
  size_t firstAt = text.find('@');
  if (firstAt != std::string_view::npos) {
    size_t secondAt = text.find('@', firstAt + 1);
    size_t split = secondAt != std::string_view::npos ? secondAt : firstAt;
    out.host = std::string(text.substr(split + 1));
    std::string_view credentials = text.substr(0, split);
    size_t colon = credentials.find(':');
    if (colon == std::string_view::npos) {
      out.user = std::string(credentials);
    } else {
      out.user = std::string(credentials.substr(0, colon));
      out.password = std::string(credentials.substr(colon + 1));
    }
    TakePort(out);
    return out;
  }
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    out.host = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    size_t second = rest.find(':');
    out.user = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) out.password = std::string(rest.substr(second + 1));
    return out;
  }
  out.host = std::string(text);
  return out;
}

}  // namespace telvano::mail
