/*
 * Checks text typed into the account fields and answers with a warning to show, or nothing when
 * the text may be stored. The field checks run CheckStoredText first, so length and control
 * characters are refused before a field's own rule, and CheckServer hands on to CheckHostField
 * with its title. The checks do not trim, so a caller that forgives outer blanks uses TrimBlanks
 * beforehand. No state is kept between calls.
 */
#include "ui/options/account_fields.h"

#include <algorithm>
#include <charconv>

#include "foundation/settings.h"

namespace telvano {

namespace {

// Takes the byte unsigned: as a signed char the bytes from 0x80 up, which carry accented letters
// in UTF-8, would be negative and count as control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

FieldWarning TooLong() {
  return {"Entry Too Long", "This entry is too long. At most " + std::to_string(kMaxTextLength) +
                                " characters can be stored (fewer with accented letters)."};
}

FieldWarning ControlCharacters() {
  return {"Invalid Characters", "This entry holds control characters (such as tabs or line breaks). Please remove them."};
}

// Characters a SIP number may hold besides letters and digits.
constexpr std::string_view kUserExtra = "-_.!~*'()&=+$,;?/%#";

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// Blanks inside the text stay: "  a b\t" has first 2 and last 4, which gives "a b". Line breaks
// are not blanks here and stay for CheckStoredText to refuse.
std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::optional<FieldWarning> CheckStoredText(std::string_view text) {
  if (text.size() > kMaxTextLength) return TooLong();
  for (unsigned char c : text)
    if (IsControl(c)) return ControlCharacters();
  return std::nullopt;
}

std::optional<FieldWarning> CheckDisplayName(std::string_view text) {
  if (auto w = CheckStoredText(text)) return w;
  if (text.find('"') != std::string_view::npos || text.find('\\') != std::string_view::npos)
    return FieldWarning{"Invalid Name", "Your name cannot hold the characters \" and \\."};
  return std::nullopt;
}

std::optional<FieldWarning> CheckUserName(std::string_view text) {
  if (auto w = CheckStoredText(text)) return w;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    kUserExtra.find(c) != std::string_view::npos;
    if (!ok)
      return FieldWarning{"Invalid SIP Number",
                          "The SIP number can hold only the letters A-Z, digits and the characters "
                          "- _ . ! ~ * ' ( ) & = + $ , ; ? / % # (no blanks, no @ or :)."};
  }
  return std::nullopt;
}

std::optional<FieldWarning> CheckServer(std::string_view text) { return CheckHostField(text, "Invalid SIP Server"); }

std::optional<FieldWarning> CheckHostField(std::string_view text, std::string_view title) {
  if (auto w = CheckStoredText(text)) return w;
  // Empty means no server and passes, so a field that must be filled needs its own test before
  // this one.
  if (text.empty()) return std::nullopt;
  const FieldWarning bad{std::string(title),
                         "Please enter the server as a host name or IP address, optionally followed by "
                         ":port (for example sip.example.com or 192.0.2.10:5060)."};
  std::string_view host = text;
  std::string_view port;
  // Bracketed IPv6 form: "[2001:db8::1]:5060" has its closing bracket at 12, so the host keeps the
  // brackets and the port is "5060". "[]" has it at 1 and is refused.
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return bad;
    for (char c : host.substr(1, close - 1))
      if (!(IsHostChar(c) || c == ':')) return bad;
    std::string_view rest = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return bad;
      port = rest.substr(1);
      if (port.empty()) return bad;
    }
  } else {
    // The first colon ends the host. A bare "2001:db8::1" therefore splits into "2001" and
    // "db8::1" and is refused by the port test below.
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
      if (port.empty()) return bad;
    }
    if (host.empty()) return bad;
    for (char c : host)
      if (!IsHostChar(c)) return bad;
  }
  if (!port.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end test refuses digits with something after them, such as "5060x"; a number too large
    // for int comes back as an error code.
    if (ec != std::errc() || end != port.data() + port.size() || !IsValidPort(value))
      return FieldWarning{std::string(title), "The port after the server name must be a number from 1 to 65535."};
  }
  return std::nullopt;
}

std::optional<FieldWarning> CheckPassword(std::string_view text) { return CheckStoredText(text); }

std::optional<FieldWarning> CheckIpv4Address(std::string_view text, std::string_view title) {
  if (auto w = CheckStoredText(text)) return w;
  const FieldWarning bad{std::string(title), "Please enter the address as four numbers from 0 to 255 separated by dots "
                                             "(for example 203.0.113.7)."};
  int parts = 0;
  size_t pos = 0;
  // Runs while pos is at most the length, so that a trailing dot counts as an empty part: in
  // "1.2.3." the third dot leaves pos at 6, the length, and the empty part is refused. After a
  // last part without a dot, pos is one past the length and the loop ends.
  while (pos <= text.size()) {
    const size_t dot = std::min(text.find('.', pos), text.size());
    const std::string_view part = text.substr(pos, dot - pos);
    int value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() || value > 255)
      return bad;
    ++parts;
    pos = dot + 1;
  }
  if (parts != 4) return bad;
  return std::nullopt;
}

int ReadPortField(std::string_view text) {
  const std::string trimmed = TrimBlanks(text);
  // Wide enough to clamp instead of wrapping: "4294967297" becomes 0x7FFFFFFF, not 1, and so still
  // fails IsValidPort. A number beyond long long is an error and gives 0.
  long long value = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (ec != std::errc() || end != trimmed.data() + trimmed.size()) return 0;
  if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (value < -0x7FFFFFFF) return -0x7FFFFFFF;
  return static_cast<int>(value);
}

bool IsValidPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace telvano
